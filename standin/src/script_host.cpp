#include "script_host.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cfenv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "commands/table.hpp"
#include "machine.hpp"
#include "script_engine.hpp"
#include "script_model/model.hpp"

namespace standin::script_host {
namespace {

namespace fs = std::filesystem;

// Keeps a thread's floating-point environment for the stand-in's own code
// while a script's runtime, which traps on invalid operations as Zeziru's
// engine does, calls into it. Every member call of a script passes here, so
// on x86-64 only the control words are swapped (the SSE one with its flags,
// the x87 one with its pending flags cleared), which costs a fraction of a
// whole environment's save and load.
class OwnFloatingPoint {
 public:
#if defined(__x86_64__)
  OwnFloatingPoint() {
    csr_ = _mm_getcsr();
    asm volatile("fnstcw %0" : "=m"(cw_));
    _mm_setcsr(kDefaultCsr);
    const unsigned short cw = kDefaultCw;
    asm volatile("fnclex\n\tfldcw %0" : : "m"(cw));
  }
  ~OwnFloatingPoint() {
    asm volatile("fnclex\n\tfldcw %0" : : "m"(cw_));
    _mm_setcsr(csr_);
  }

 private:
  static constexpr unsigned kDefaultCsr = 0x1F80;        // every exception masked, round to nearest
  static constexpr unsigned short kDefaultCw = 0x037F;   // the same for the x87 unit, extended precision
  unsigned csr_ = 0;
  unsigned short cw_ = 0;
#else
  OwnFloatingPoint() {
    std::fegetenv(&script_);
    std::fesetenv(FE_DFL_ENV);
  }
  ~OwnFloatingPoint() { std::fesetenv(&script_); }

 private:
  std::fenv_t script_{};
#endif
};

// The file name at the end of a path of either kind.
std::string leaf_name(const std::string& path) {
  const auto at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool is_response_file(const std::string& name) { return name.starts_with("response_") && name.ends_with(".json"); }

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

bool write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Zeziru's disk as the script's file calls see it: a drive path names the
// played disk, and the disk plays of the run apply.
bool disk_member(Call& c) {
  State& s = c.state;
  Run* run = s.application.run.get();
  const auto path = [&](int i) { return s.machine.setup().local_path(c.text_arg(i)); };
  std::error_code ec;
  if (c.call("fileexists")) {
    if (run && run->plays().hide_requests && leaf_name(c.text_arg(0)) == "request.txt") return (c.answer_bool(false), true);
    c.answer_bool(fs::is_regular_file(path(0), ec));
    return true;
  }
  if (c.call("loadfromfile")) {
    const auto bytes = fs::is_regular_file(path(0), ec) ? read_bytes(path(0)) : std::nullopt;
    if (!bytes) throw Fault{"Unable to open file \"" + c.text_arg(0) + "\""};
    c.answer_text(*bytes);
    return true;
  }
  if (c.call("savetofile")) {
    if (!write_bytes(path(0), c.text_arg(1))) throw Fault{"Unable to create file \"" + c.text_arg(0) + "\""};
    return true;
  }
  if (c.call("deletefile")) {
    const bool removed = fs::is_regular_file(path(0), ec) && fs::remove(path(0), ec);
    if (removed && run && leaf_name(c.text_arg(0)) == "request.txt") run->took_request();
    c.answer_bool(removed);
    return true;
  }
  if (c.call("renamefile")) {
    const fs::path from = path(0), to = path(1);
    // Windows renames into a name that is free, never over a file.
    if (!fs::is_regular_file(from, ec) || fs::exists(to, ec)) return (c.answer_bool(false), true);
    const bool response = run && is_response_file(leaf_name(c.text_arg(1)));
    if (response && run->plays().lose_responses) {
      fs::remove(from, ec);  // the disk loses it
      return (c.answer_bool(true), true);
    }
    if (response && run->plays().slow_renames) {
      // Renamed by a copy that takes its time: half of it shows first.
      if (const auto bytes = read_bytes(from)) write_bytes(to, std::string_view(*bytes).substr(0, bytes->size() / 2));
      if (!run->wait(std::chrono::milliseconds(50))) throw Ended{};
      fs::rename(from, to, ec);
      return (c.answer_bool(!ec), true);
    }
    fs::rename(from, to, ec);
    c.answer_bool(!ec);
    return true;
  }
  if (c.call("forcedirectories")) {
    fs::create_directories(path(0), ec);
    c.answer_bool(fs::is_directory(path(0), ec));
    return true;
  }
  return false;
}

// The application's own members: the objects a script starts from and the
// processes it runs.
void application_member(Call& c) {
  State& s = c.state;
  if (c.get("pcbserver")) return c.answer_object(handle(kPcbServer));
  if (c.get("layerutils")) return c.answer_object(handle(kLayerUtils));
  if (c.get("application")) return c.answer_object(handle(kApplicationObject));
  if (c.call("resetparameters")) return s.parameters.clear();
  if (c.call("addstringparameter")) {
    s.parameters.emplace_back(c.text_arg(0), c.text_arg(1));
    return;
  }
  if (c.call("runprocess")) {
    const std::string process = c.text_arg(0);
    const auto parameters = std::move(s.parameters);
    s.parameters.clear();
    if (process == "ScriptingSystem:RunScriptText" && s.application.run_script_text) {
      std::string text;
      for (const auto& [name, value] : parameters) {
        if (name == "Text") text = value;
      }
      if (const auto error = s.application.run_script_text(text)) throw Fault{*error};
      if (const auto& run = s.application.run; run && run->ended()) throw Ended{};
      return;
    }
    if (run_process(c, process, parameters)) return;
    throw Fault{"the played engine does not run the process " + process + " from a script yet"};
  }
  if (c.call("showmessage")) return;
  if (c.get("decimalseparator")) {
    // The decimal separator of the played user's locale (fixture facts
    // "decimalSeparator"), which Windows gives every program's number texts.
    const auto& facts = s.machine.setup().facts;
    const auto it = facts.find("decimalSeparator");
    return c.answer_text(it != facts.end() && it->is_string() ? it->get<std::string>() : std::string("."));
  }
  if (c.call("gettickcount")) {
    if (s.application.run) return c.answer_int(s.application.run->tick_ms() + s.clock_ahead_ms);
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return c.answer_int(now.count() + s.clock_ahead_ms);
  }
  if (c.call("sleep")) {
    const auto ms = std::chrono::milliseconds(std::clamp<std::int64_t>(c.int_arg(0), 0, 3600000));
    if (s.application.run) {
      if (!s.application.run->wait(ms)) throw Ended{};
    } else {
      std::this_thread::sleep_for(ms);
    }
    return;
  }
  if (disk_member(c)) return;
  if (c.call("diskpath")) {
    // Windows takes a backslash and "/" alike in a path.
    std::string path = s.machine.setup().local_path(c.text_arg(0)).string();
    std::ranges::replace(path, '\\', '/');
    return c.answer_text(std::move(path));
  }
  for (const auto family : {document_application_member, sheet_application_member, library_application_member}) {
    if (family(c)) return;
  }
  c.not_played();
}

}  // namespace

// ---------------------------------------------------------------------------
// One run of a script.

Run::Run(ErrorBox box, double clock_rate) : box_(std::move(box)), clock_rate_(clock_rate > 0 ? clock_rate : 1.0) {}

void Run::end() {
  stop_.request_stop();
  std::lock_guard lock(mutex_);
  woken_.notify_all();
}

void Run::drop() {
  dropped_ = true;
  end();
}

bool Run::wait(std::chrono::milliseconds ms) {
  const std::stop_token stop = stop_.get_token();
  std::unique_lock lock(mutex_);
  // Zeziru's own work first: the script gets its turn once that has ended.
  for (;;) {
    if (stop.stop_requested()) return false;
    const auto now = std::chrono::steady_clock::now();
    if (parked_) {
      halted_ = true;
      woken_.notify_all();
      woken_.wait(lock, stop, [&] { return !parked_; });
      halted_ = false;
    } else if (now < busy_until_) {
      woken_.wait_until(lock, stop, busy_until_, [] { return false; });
    } else {
      break;
    }
  }
  if (ms.count() > 0) woken_.wait_for(lock, stop, ms, [] { return false; });
  return !stop.stop_requested();
}

bool Run::error_box(const std::string& text) {
  if (ended()) return false;
  if (!box_) return true;
  return box_(text, stop_.get_token()) && !ended();
}

std::int64_t Run::tick_ms() const {
  const auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  // From a second on, as a machine's tick count that has been up a while.
  return 1000 + static_cast<std::int64_t>(real * clock_rate_);
}

Run::Plays Run::plays() const {
  std::lock_guard lock(mutex_);
  return plays_;
}

void Run::set_plays(const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  std::lock_guard lock(mutex_);
  // The names are those of the agent's behaviour they bring about.
  const auto flag = [&](const char* key, bool& target, bool when) {
    if (const auto it = settings.find(key); it != settings.end() && it->is_boolean()) target = it->get<bool>() == when;
  };
  flag("takeRequests", plays_.hide_requests, false);
  flag("answer", plays_.lose_responses, false);
  flag("partialFirst", plays_.slow_renames, true);
  flag("errorBox", plays_.fault_after_take, true);
}

void Run::busy_for(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  busy_until_ = std::max(busy_until_, std::chrono::steady_clock::now() + duration);
  woken_.notify_all();
}

void Run::park() {
  std::lock_guard lock(mutex_);
  parked_ = true;
}

bool Run::wait_halted(std::chrono::milliseconds ms) {
  std::unique_lock lock(mutex_);
  return woken_.wait_for(lock, ms, [&] { return halted_; });
}

void Run::took_request() {
  std::lock_guard lock(mutex_);
  ++served_;
  armed_ = plays_.fault_after_take;
}

bool Run::take_fault() { return armed_.load(std::memory_order_relaxed) && armed_.exchange(false); }

std::uint64_t Run::served() const {
  std::lock_guard lock(mutex_);
  return served_;
}

Model::Model(Machine& machine, Application application)
    : state_(std::make_unique<State>(machine, std::move(application))) {}

Model::~Model() = default;

int Model::call(std::uint64_t object, std::string_view name, MemberOp op, const zs_value* args, int count,
                zs_value& result) {
  const OwnFloatingPoint own;
  result = zs_value{};
  if (Run* run = state_->application.run.get()) {
    if (run->dropped()) return 2;
    if (run->take_fault()) {
      // A runtime error inside the application call, which the script does
      // not catch: Zeziru's box comes up, and OK goes on after the call.
      if (!run->error_box("Access violation at address 004A2F1C in module 'X2.exe'. Read of address 00000000. "
                          "Continue execution?")) {
        return 2;
      }
      return 0;
    }
  }
  Call c{*state_, object, name, op, args, count, result};
  try {
    switch (family_of(object)) {
      case kBoardFamily:
        if (object == 0) application_member(c);
        else board_family(c);
        break;
      case kDocumentFamily: document_family(c); break;
      case kSheetFamily: sheet_family(c); break;
      case kLibraryFamily: library_family(c); break;
      case kProcessFamily: process_family(c); break;
      case kSymbolLibraryFamily: symbol_library_family(c); break;
      default: c.not_played();
    }
  } catch (const Ended&) {
    result = zs_value{};
    return 2;
  } catch (const Fault& f) {
    result = zs_value{};
    state_->text = f.message;
    result.kind = kTextValue;
    result.text = state_->text.data();
    result.len = static_cast<std::int64_t>(state_->text.size());
    return 1;
  } catch (const std::exception& e) {
    result = zs_value{};
    state_->text = std::string("the played model failed: ") + e.what();
    result.kind = kTextValue;
    result.text = state_->text.data();
    result.len = static_cast<std::int64_t>(state_->text.size());
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Loading a compiled script.

namespace {

struct Host {
  void* ctx;
  std::int32_t (*call)(void* ctx, std::uint64_t obj, const char* name, std::int32_t op, const zs_value* args,
                       std::int32_t count, zs_value* result);
};

std::int32_t host_call(void* ctx, std::uint64_t obj, const char* name, std::int32_t op, const zs_value* args,
                       std::int32_t count, zs_value* result) {
  return static_cast<Model*>(ctx)->call(obj, name ? std::string_view(name) : std::string_view(),
                                        static_cast<MemberOp>(op), args, count, *result);
}

std::atomic<std::uint64_t> g_loads{0};

}  // namespace

struct Script::Entries {
  Host host{};
  int (*attach)(Host*) = nullptr;
  void (*workspace)(const char*) = nullptr;
  int (*dispatch)(const char*, const char*, const char*, int, const char**, std::int64_t*) = nullptr;
  int (*run)(const char**, std::int64_t*) = nullptr;
  void (*generation)(const char*) = nullptr;
  int (*start)(const char**, std::int64_t*) = nullptr;
  std::fenv_t script_env{};  // the runtime's floating-point settings, as its start left them
};

namespace {

// Runs `f` with the script runtime's floating-point settings.
template <class F>
auto in_script(std::fenv_t& script_env, F&& f) {
  std::fenv_t own{};
  std::fegetenv(&own);
  std::fesetenv(&script_env);
  struct Restore {
    std::fenv_t& own;
    ~Restore() { std::fesetenv(&own); }
  } restore{own};
  return f();
}

}  // namespace

std::expected<std::unique_ptr<Script>, std::string> Script::load(const fs::path& library, Model& model) {
  // A copy of its own, so that this load's globals are its own: the loader
  // hands back the loaded one for a path it already holds.
  std::error_code ec;
  const fs::path copy = library.parent_path() /
                        (library.stem().string() + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(g_loads.fetch_add(1)) + ".so");
  fs::copy_file(library, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected("cannot copy the compiled script: " + ec.message());
  std::fenv_t own{};
  std::fegetenv(&own);
  void* handle = ::dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  fs::remove(copy, ec);
  std::unique_ptr<Script> script(new Script());
  script->entries_ = std::make_unique<Entries>();
  std::fegetenv(&script->entries_->script_env);
  std::fesetenv(&own);
  if (!handle) return std::unexpected(std::string("cannot load the compiled script: ") + ::dlerror());
  script->handle_ = handle;
  Entries& e = *script->entries_;
  e.attach = reinterpret_cast<decltype(e.attach)>(::dlsym(handle, "played_attach"));
  e.workspace = reinterpret_cast<decltype(e.workspace)>(::dlsym(handle, "played_workspace"));
  e.dispatch = reinterpret_cast<decltype(e.dispatch)>(::dlsym(handle, "played_dispatch"));
  e.run = reinterpret_cast<decltype(e.run)>(::dlsym(handle, "played_run"));
  e.generation = reinterpret_cast<decltype(e.generation)>(::dlsym(handle, "played_generation"));
  e.start = reinterpret_cast<decltype(e.start)>(::dlsym(handle, "played_start"));
  if (!e.attach) return std::unexpected("the compiled script has no entry played_attach");
  e.host = Host{&model, &host_call};
  in_script(e.script_env, [&] { return e.attach(&e.host); });
  return script;
}

// The library stays loaded: the runtime it carries keeps threads' state that
// unloading would leave dangling.
Script::~Script() = default;

void Script::set_workspace(const std::string& folder) {
  if (entries_->workspace) in_script(entries_->script_env, [&] { entries_->workspace(folder.c_str()); return 0; });
}

void Script::set_generation(const std::string& generation) {
  if (entries_->generation) {
    in_script(entries_->script_env, [&] { entries_->generation(generation.c_str()); return 0; });
  }
}

std::optional<std::string> Script::start() {
  if (!entries_->start) return "the script has no procedure StartAgent";
  const char* text = nullptr;
  std::int64_t len = 0;
  const int rc = in_script(entries_->script_env, [&] { return entries_->start(&text, &len); });
  if (rc != 1) return std::nullopt;
  return text ? std::string(text, static_cast<std::size_t>(len)) : std::string();
}

std::expected<std::string, std::string> Script::dispatch(const std::string& command, const std::string& request,
                                                         const std::optional<std::string>& payload) {
  if (!entries_->dispatch) return std::unexpected("the compiled script has no Dispatch");
  const char* text = nullptr;
  std::int64_t len = 0;
  const int rc = in_script(entries_->script_env, [&] {
    return entries_->dispatch(command.c_str(), request.c_str(), payload ? payload->c_str() : "", payload ? 1 : 0, &text,
                              &len);
  });
  std::string out = text ? std::string(text, static_cast<std::size_t>(len)) : std::string();
  if (rc != 0) return std::unexpected(std::move(out));
  return out;
}

std::optional<std::string> Script::run() {
  if (!entries_->run) return "the compiled script has no main block";
  const char* text = nullptr;
  std::int64_t len = 0;
  const int rc = in_script(entries_->script_env, [&] { return entries_->run(&text, &len); });
  if (rc == 0 || rc == 2) return std::nullopt;  // 2: the engine ended it, there is no error to show
  return text ? std::string(text, static_cast<std::size_t>(len)) : std::string();
}

// ---------------------------------------------------------------------------
// The agent script for one inbox.

PlayedAgent::PlayedAgent(Machine& machine, fs::path library, std::string workspace, std::string generation,
                         std::shared_ptr<Run> run)
    : machine_(machine),
      library_(std::move(library)),
      workspace_(std::move(workspace)),
      generation_(std::move(generation)),
      run_(std::move(run)) {}

PlayedAgent::~PlayedAgent() = default;

std::optional<std::string> PlayedAgent::run_script_text(const std::string& text) {
  // Zeziru runs the text as it runs a script: compiled first, its box up
  // when it does not compile, and nothing of it run.
  const auto library = script_engine::text_library(text);
  if (!library) {
    raise_box(library.error().box_text());
    return std::nullopt;
  }
  auto& loaded = texts_[*library];
  if (!loaded) {
    auto script = Script::load(*library, *model_);
    if (!script) return script.error();
    loaded = std::move(*script);
  }
  if (const auto error = loaded->run()) raise_box(*error + ". Continue execution?");
  return std::nullopt;
}

// In a run, the box is up until it is answered (a Cancel, or the engine
// ending the script meanwhile, ends the run); a command run alone keeps it
// for its answer.
void PlayedAgent::raise_box(const std::string& text) {
  if (!run_) {
    box_ = text;
  } else if (!run_->error_box(text)) {
    run_->end();
  }
}

std::optional<std::string> PlayedAgent::load() {
  if (script_) return std::nullopt;
  model_ = std::make_unique<Model>(machine_, Application{[this](const std::string& text) {
    return run_script_text(text);
  }, run_});
  auto script = Script::load(library_, *model_);
  if (!script) return script.error();
  script_ = std::move(*script);
  script_->set_workspace(workspace_);
  if (!generation_.empty()) script_->set_generation(generation_);
  return std::nullopt;
}

std::optional<std::string> PlayedAgent::start() {
  if (const auto error = load()) return error;
  return script_->start();
}

json PlayedAgent::serve(const std::string& command, const json& params, const std::optional<std::string>& payload) {
  if (const auto error = load()) return {{"ok", false}, {"error", *error}};
  // The request's lines as the loop hands them to Dispatch: name=value.
  std::string request = "command=" + command + "\r\n";
  if (params.is_object()) {
    for (const auto& [name, value] : params.items()) {
      request += name + "=" + (value.is_string() ? value.get<std::string>() : value.dump()) + "\r\n";
    }
  }
  box_.reset();
  const auto answer = script_->dispatch(command, request, payload);
  json data;
  if (!answer) {
    data = {{"ok", false}, {"error", "runtime error in '" + command + "': " + answer.error()}};
    box_ = answer.error() + ". Continue execution?";
  } else {
    data = json::parse(*answer, nullptr, false);
    if (!data.is_object()) {
      data = {{"ok", false}, {"error", "the agent script answered '" + command + "' with text that is not a JSON object"}};
    }
  }
  if (box_) data[kScriptErrorBox] = *box_;
  return data;
}

}  // namespace standin::script_host

