#pragma once
// Subcommands of the engine driver qvr-bench; each returns the process exit status.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/thread_priority.h"

int cmdCreate(int argc, char** argv);  // argv[0] is "create"
int cmdList(int argc, char** argv);    // argv[0] is "list"
int cmdExtract(int argc, char** argv);  // argv[0] is "extract"
int cmdCheck(int argc, char** argv);    // argv[0] is "check"
int cmdWipe(int argc, char** argv);     // argv[0] is "wipe"
int cmdN4m(int argc, char** argv);      // argv[0] is "n4m"
int cmdN4mRead(int argc, char** argv);  // argv[0] is "n4m-read"
int cmdZip(int argc, char** argv);     // argv[0] is "zip"
int cmdIsoHead(int argc, char** argv);  // argv[0] is "iso-head"
int cmdRequest(int argc, char** argv);  // argv[0] is "request"
int cmdAnswer(int argc, char** argv);   // argv[0] is "answer"
int cmdRebuild(int argc, char** argv);  // argv[0] is "rebuild"

// A whole decimal number from `min` to `max` written alone (no sign other than a leading "-", no
// unit, no blanks); nothing for any other text.
std::optional<long long> wholeNumberArgument(const char* text, long long min, long long max);

// From this call on, SIGINT and SIGTERM no longer end the process: they set a flag that
// interruptRequested() reports, so that a command can cancel its job and say so.
void cancelOnSignals();
bool interruptRequested();

// Calls `wait` (which returns once a started job has ended) on this thread, while another thread
// calls `tick` every 20 ms and `cancel` once, when SIGINT or SIGTERM came (from cancelOnSignals()
// on); `tick` runs a last time after the end. The command returns as soon as the job has ended,
// not at the next tick. True when the job was cancelled that way.
bool waitTicking(const std::function<void()>& wait, const std::function<void()>& tick,
                 const std::function<void()>& cancel);

// The value of --priority: 0 to 6, the index of the progress windows' list (3 is Normal); nothing
// for any other text.
std::optional<quindrell::common::ThreadPriority> priorityArgument(const char* text);
// Prints the line of a job's log that says its threads were refused the priority, if it is there.
void printPriorityRefusal(const char* command, const std::vector<std::string>& log);
