#pragma once
// The event lines of the developer tools ("kind key=value key="text" ..."),
// read from a running tool as they come.

#include <map>
#include <string>
#include <vector>

namespace rvn::test {

// One line of a tool: its kind, its key=value words and when it came.
struct TToolEvent {
    std::string kind;
    std::map<std::string, std::string> fields;
    double at = 0; // seconds after the tool was started
    const std::string& operator[](const std::string& key) const { return fields.at(key); }
    double Number(const std::string& key) const { return std::stod(fields.at(key)); }
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
};

// Values are words or quoted texts with backslash escapes.
TToolEvent ParseToolEvent(const std::string& line);

// Runs a shell command and parses each line of its standard output as it
// arrives; the exit code (-1 when killed) and the wall time in seconds.
int RunToolLines(const std::string& command, std::vector<TToolEvent>& events, double& seconds);

} // namespace rvn::test
