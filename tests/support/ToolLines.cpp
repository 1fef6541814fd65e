/*
 * Runs a shell command, cuts its output into lines and turns each line into an event stamped with
 * its arrival time. RunToolLines drives the loop and hands each finished line to ParseToolEvent,
 * which leaves the part after each equals sign to ReadValue.
 */
#include "ToolLines.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace rvn::test {
namespace {

std::string ReadValue(std::istringstream& in) {
    if (in.peek() != '"') {
        std::string word;
        in >> word;
        return word;
    }
    in.get();
    std::string text;
    for (char c; in.get(c) && c != '"';) {
        // A backslash takes the next character with it, so an escaped quote does not end the text;
        // n, r and t become control characters and others stand for themselves.
        if (c == '\\' && in.get(c)) c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        text += c;
    }
    return text;
}

} // namespace

TToolEvent ParseToolEvent(const std::string& line) {
    std::istringstream in(line);
    TToolEvent event;
    in >> event.kind;
    while (in >> std::ws && !in.eof()) {
        std::string key;
        std::getline(in, key, '=');
        event.fields[key] = ReadValue(in);
    }
    return event;
}

int RunToolLines(const std::string& command, std::vector<TToolEvent>& events, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run: " + command);
    std::string line;
    // An int keeps EOF apart from the byte 0xFF.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        events.push_back(ParseToolEvent(line));
        events.back().at = elapsed();
        line.clear();
    }
    const int status = ::pclose(pipe);
    seconds = elapsed();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace rvn::test
