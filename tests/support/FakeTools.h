#pragma once
// Stand-ins for the system tools that the program starts (xdg-open, busctl,
// systemd-inhibit): shell scripts in a folder of their own, put in front of PATH
// for the life of the object. Each records its call as a line "name args" in a
// shared log, so a test sees what would have been run and nothing real runs.

#include "TestSupport.h"

#include <string>
#include <vector>

namespace rvn::test {

class TFakeTools {
  public:
    TFakeTools();
    ~TFakeTools();
    TFakeTools(const TFakeTools&) = delete;
    TFakeTools& operator=(const TFakeTools&) = delete;

    const std::string& Dir() const { return dir_; }
    // Writes the stand-in `name`: it logs its call, then runs the shell text `body`.
    void Add(const std::string& name, const std::string& body = "");
    // Appends a line to the log (for use in a body: `echo ... >> "$LOG"`).
    const std::string& LogPath() const { return log_; }
    // The logged lines so far.
    std::vector<std::string> Calls() const;
    // The logged lines once there are at least `count` (stand-ins started in the
    // background), or what there is after a generous wait.
    std::vector<std::string> WaitForCalls(size_t count) const;

  private:
    std::string dir_;
    std::string log_;
    TEnvScope path_;
};

} // namespace rvn::test
