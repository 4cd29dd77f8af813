// What Zeziru shows the user: raising Zeziru in front of the user, opening
// and saving its documents, the document and library surfaces with their
// background proof pictures, view animation and the guided demo tour.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// ---------------------------------------------------------------------------
// Surfaces: open a document, set its view with Zeziru's process commands,
// and answer a background picture with every step taken.

// One Zeziru process command and its parameter string.
using ProcessStep = std::pair<std::string, std::string>;
using ProcessSteps = std::vector<ProcessStep>;

// Opens the document, settles after a slow open, runs the steps and answers
// the surface reply with the picture (success false on a failed step or a dialog).
nlohmann::json show_surface(const std::string& path, const ProcessSteps& steps, std::chrono::nanoseconds timeout,
                            std::string_view surface);
// None, or the unknown_argument refusal for a document path (by its ending)
// under a key that is not one of `accepted`.
std::optional<nlohmann::json> check_surface_path(const nlohmann::json& args, const std::vector<std::string>& accepted);
// After an open that took 1500 ms or more, one ping and its settle record.
void settle_after_open(const nlohmann::json& open_reply, std::chrono::nanoseconds timeout, nlohmann::json& records);
// One run_process per step, each with its record; answers the failed commands.
std::vector<std::string> run_process_steps(const ProcessSteps& steps, std::chrono::nanoseconds timeout,
                                           nlohmann::json& records);
// Sets `demoFallback` on the reply and answers it.
nlohmann::json demo_fallback_note(nlohmann::json reply, bool fallback);

// The surface verbs on `filePath`, else Zeziru's example document (the
// project surface is composed in the dispatcher from show_surface).
nlohmann::json show_schematic(const nlohmann::json& args);
nlohmann::json show_2d_board(const nlohmann::json& args);
nlohmann::json show_3d_board(const nlohmann::json& args);

// ---------------------------------------------------------------------------
// Library surfaces: one part of a symbol (.SchLib) or footprint (.PcbLib)
// library, selected with lib_select between the open and the view steps.

// The library-item surface: lane "sch" or "pcb", the library used without
// `libraryPath`/`filePath`, the surface name and the steps after the selection.
nlohmann::json show_library_item(const nlohmann::json& args, std::string_view lane, const std::string& default_path,
                                 std::string_view surface, const ProcessSteps& steps);
nlohmann::json show_symbol(const nlohmann::json& args);
nlohmann::json show_footprint(const nlohmann::json& args);
nlohmann::json show_3d_chip(const nlohmann::json& args);
// A copy of the arguments with `footprintName` filled ("SO-G3" on the example library).
nlohmann::json footprint_surface_args(const nlohmann::json& args);
// (lane, path): `libraryPath`, else `filePath`, else the example symbol
// library; lane "pcb" for a path ending in "pcblib" (any case), else "sch".
std::pair<std::string, std::string> library_surface_kind(const nlohmann::json& args);
// The verb list_library: the library's part names without a picture.
nlohmann::json list_library(const nlohmann::json& args);

// ---------------------------------------------------------------------------
// View animation and the demo tour

// The verb animate_view: a preset and/or the caller's steps on the current document.
nlohmann::json animate_view(const nlohmann::json& args);

// The live demo tour (live true): one stop a call, with captions and animation.
nlohmann::json demo(const nlohmann::json& args);
// Shows a caption of the tour through the relay; the answer is ignored.
void show_caption(std::string_view text, std::uint64_t duration_ms);
// The body of the tour's launch thread: launches Zeziru, then lowers the flag.
void demo_launch_thread();
// True while a launch started by the tour runs.
bool demo_launch_running();
// Replaces the launch verb the launch thread runs (tests); empty restores it.
void set_demo_launcher(std::function<nlohmann::json(const nlohmann::json&)> launcher);

}  // namespace surfaces
