#pragma once
// Subcommands of the engine driver qvr-bench; each returns the process exit status.

int cmdCreate(int argc, char** argv);  // argv[0] is "create"
int cmdList(int argc, char** argv);    // argv[0] is "list"
int cmdExtract(int argc, char** argv);  // argv[0] is "extract"
int cmdCheck(int argc, char** argv);    // argv[0] is "check"
int cmdZip(int argc, char** argv);     // argv[0] is "zip"
int cmdIsoHead(int argc, char** argv);  // argv[0] is "iso-head"
