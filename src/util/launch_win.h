// Starting programs: the one place that creates a process. Every caller
// (the setup engine, the stub's own copies, piped tools, the self-delete
// script) gets an owned process handle or the reason it failed.
#pragma once

#include <windows.h>

#include <string>

#include "util/handle_win.h"

struct StartOptions {
  // The program file; empty: the system takes it from the command line
  // (callers quote it there, so that a path with spaces cannot start
  // another program).
  std::string application;
  // The current folder of the new process; empty: this process's.
  std::string folder;
  // How the program's first window is shown (STARTF_USESHOWWINDOW).
  int show = SW_SHOWNORMAL;
  DWORD creationFlags = 0;
  // Extra STARTUPINFO flags (STARTF_USESTDHANDLES is set when the three
  // handles below are given).
  DWORD startFlags = 0;
  bool inheritHandles = false;
  HANDLE stdIn = nullptr;
  HANDLE stdOut = nullptr;
  HANDLE stdErr = nullptr;
  // The new process's environment block (name=value strings, each ended by
  // a NUL, the block by another); null: this process's environment.
  const char* environment = nullptr;
  // When given, takes the main thread's handle (for one started with
  // CREATE_SUSPENDED, to resume it); otherwise it is closed.
  UniqueHandle* mainThread = nullptr;
};

// Creates the process (handles inherited only when asked, this process's
// environment unless another is given). Its process handle, or an empty one when it could not be
// started; *error then holds the system's text with the program's path
// filled in where the text names it.
UniqueHandle StartProcess(const std::string& commandLine, const StartOptions& options = StartOptions(),
                          std::string* error = nullptr);
