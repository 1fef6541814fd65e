#pragma once
// Shared helpers of the tests: media fixtures made at test time by the ffmpeg
// tool, and running commands.

#include <string>

namespace rvn::test {

// The folder that holds generated fixtures (created on demand).
std::string FixtureDir();

// Makes (once) a clip named `name` in the fixture folder by running the ffmpeg
// tool with `arguments` (everything between the global flags and the output
// name), and returns its path. Safe when several test processes ask at once.
std::string MakeClip(const std::string& name, const std::string& arguments);

// Runs a shell command; returns its standard output and sets exitCode.
std::string RunCommand(const std::string& command, int* exitCode = nullptr);

// Quotes a word for the shell.
std::string ShellQuote(const std::string& word);

// A fresh empty temporary folder, removed by the caller when wanted.
std::string MakeTempDir();

} // namespace rvn::test
