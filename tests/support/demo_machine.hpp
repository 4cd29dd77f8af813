// The demo machine end to end: the stand-in playing the demo fixture and the
// service pointed at it, both on free loopback ports in a temporary folder,
// with every environment folder of the service inside that folder.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/child_process.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/paths.hpp"
#include "support/temp_dir.hpp"

class DemoE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path bin(FERROLINK_BIN_DIR);
    const auto demo = fixture_folder();
    const std::filesystem::path machine = dir.path() / "machine";
    standin.emplace((bin / "standin/zeziru-standin").string(),
                    std::vector<std::string>{"--fixture", demo.string(), "--folder", machine.string()});
    const auto standin_line = standin->read_line();
    ASSERT_TRUE(standin_line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(*standin_line, m, std::regex(R"(\[standin\] listening on (http://127\.0\.0\.1:\d+))")));
    const std::string standin_url = m[1];
    const auto exe = dir.path() / "ferrolink";
    place_program(bin / "ferrolink", exe);
    std::filesystem::copy(bin / "agent", dir.path() / "agent", std::filesystem::copy_options::recursive);
    // The service reads the played user's local application data, where
    // Zeziru keeps its logs and the bridge keeps its cache.
    local = machine / "drive_c" / "Users" / "designer" / "AppData" / "Local";
    const std::string profile = (dir.path() / "profile").string();
    std::map<std::string, std::string> environment{{"OVIX_DIRECT_API_URL", relay_address(standin_url)},
                                                   {"FERROLINK_STANDIN_DESKTOP", standin_url},
                                                   {"LOCALAPPDATA", local.string()},
                                                   {"APPDATA", (dir.path() / "roaming").string()},
                                                   {"USERPROFILE", profile},
                                                   {"HOME", profile},
                                                   {"PUBLIC", (dir.path() / "public").string()},
                                                   {"ProgramData", (dir.path() / "programdata").string()},
                                                   {"TEMP", (dir.path() / "temp").string()},
                                                   {"PATH", (bin / "standin/bin").string() + ":" + search_path()},
                                                   // Zeziru's downloads page is the stand-in's, on plain http.
                                                   {"FERROLINK_DOWNLOADS_ORIGIN", standin_url},
                                                   {"FERROLINK_A365_STANDIN", "1"},
                                                   // Drive paths name the played disk, as scripts/run sets it.
                                                   {"FERROLINK_DRIVE_ROOT", machine.string()}};
    adjust_environment(environment, machine);
    // The service works in a folder of its own, where nothing may appear.
    std::filesystem::create_directories(work_folder());
    service.emplace(exe.string(), std::vector<std::string>{"--port", "0"}, environment, work_folder().string());
    const auto line = service->read_line();
    ASSERT_TRUE(line);
    ASSERT_TRUE(std::regex_match(*line, m, std::regex(R"(\[zeziru\] bridge \S+ listening on 127\.0\.0\.1:(\d+))")));
    port = std::stoi(m[1]);
    client.emplace("127.0.0.1", port);
    relay.emplace(standin_url);
    // The played engine's first compile of a script takes a few seconds, and a
    // call that starts the agent or runs a script waits for it.
    client->set_read_timeout(30, 0);
    relay->set_read_timeout(30, 0);
  }

  static std::string search_path() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
  }

  // The service's working folder: empty, and left empty by every verb.
  std::filesystem::path work_folder() const { return dir.path() / "work"; }

  // The stand-in's fixture folder: the demo machine's, unless a test plays another.
  virtual std::filesystem::path fixture_folder() {
    return std::filesystem::path(FERROLINK_FIXTURES).parent_path().parent_path() / "standin/fixtures/demo";
  }

  // The service's environment, changed by a test that needs it otherwise
  // (`machine`: the played disk's folder).
  virtual void adjust_environment(std::map<std::string, std::string>&, const std::filesystem::path& /*machine*/) {}

  // The relay address the service is given: the stand-in's, unless a test plays another.
  virtual std::string relay_address(const std::string& standin_url) { return standin_url; }

  nlohmann::json control(const nlohmann::json& request) {
    const auto r = relay->Post("/standin/control", request.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json verb(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    const auto r = client->Post("/command", nlohmann::json{{"command", name}, {"args", args}}.dump(), "application/json");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }
  nlohmann::json health() {
    const auto r = client->Get("/health");
    return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
  }

  // Installs the filled script into the demo instance's inbox (named after its
  // install key, the one the command front selects) the way the service does,
  // and has the played engine run it.
  void start_agent() {
    std::ifstream in(dir.path() / "agent" / "OvixAgent.pas.tmpl", std::ios::binary);
    const std::string tmpl((std::istreambuf_iterator<char>(in)), {});
    const std::filesystem::path inbox = local / "Ovix Bridge" / "bridges-cache" / "zeziru" / "agent" / "ADDevelop";
    std::filesystem::create_directories(inbox);
    const std::string filled = lifecycle::fill_agent_template(tmpl, inbox);
    const std::filesystem::path script = inbox / (lifecycle::agent_project_name(filled) + ".pas");
    std::ofstream(script, std::ios::binary) << filled;
    ASSERT_EQ(control({{"action", "run_agent_script"}, {"script", script.string()}})["ok"], true);
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(inbox / "hb.txt"); }, std::chrono::seconds(2)));
  }

  TempDir dir;
  std::filesystem::path local;
  std::optional<ChildProcess> standin;
  std::optional<ChildProcess> service;
  int port = 0;  // the service's
  std::optional<httplib::Client> client;
  std::optional<httplib::Client> relay;
};

