// What Zeziru shows the user: raising Zeziru in front of the user, opening
// and saving its documents.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace surfaces {

// The verb foreground: raises Zeziru's main window, only with a written reason
// of at least 10 bytes, and tells whether it really ended up on top.
nlohmann::json foreground(const nlohmann::json& args);

// The verb save: with `filePath`, has the agent save that document and tells
// from its modification time whether the file changed (`saved`); without it,
// runs Zeziru's own save of the focused document.
nlohmann::json save(const nlohmann::json& args);

// The verbs open_document and open_project: has the agent open `filePath`
// (else `path`) within the time-out capped at 45 s; an open still going on
// then is a success with status "in_progress".
nlohmann::json open_document(const nlohmann::json& args);

}  // namespace surfaces
