#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A child process with pipes on its standard input, output and error, for
// tests that drive the real agents. The child is killed and reaped when the
// object goes, whatever state it is in.
class ChildProcess {
public:
    // argv[0] is the program's path. `environment` replaces the child's
    // environment when given.
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::optional<std::vector<std::string>>& environment = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The next whole line of standard output (without its newline), or
    // nothing when the timeout passes or the output ends first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Everything standard output still gives until it ends or the timeout.
    std::string readRemainingOutput(std::chrono::milliseconds timeout);
    // All of standard error so far (after exit: all of it).
    std::string standardError();

    void writeInput(const std::string& text);
    void closeInput();
    // Closes this end of the child's standard output, as a host that has
    // gone does.
    void closeOutput();
    void sendSignal(int signalNumber);

    // The exit status, or -signal when a signal ended it; nothing if it is
    // still running when the timeout passes.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // The stack of every thread of the running child, from gdb (a note
    // instead when gdb is missing or the child has exited): what a child that
    // hangs was doing, for a test's failure message.
    std::string threadStacks();

private:
    void drainError();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    std::string outBuffer_;
    std::string errBuffer_;
    bool outEnded_ = false;
    std::optional<int> status_;
};

// A pipe whose ends are closed on exec; false when none could be made.
bool makePipe(int ends[2]);
// Closes every descriptor from `lowest` up, in a child that must hold no end
// of its parent's pipes.
void closeDescriptorsFrom(int lowest);

// The full path of a program found on PATH (the name itself when none is).
std::string programPath(const std::string& name);

// Runs a program to the end: its output, its error and its exit status.
struct RunResult {
    std::string output;
    std::string error;
    std::optional<int> status;
};
RunResult runToEnd(const std::vector<std::string>& argv,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20),
                   const std::string& input = "");

}  // namespace testsupport
