// tamper: what an unelevated process of the same user would try against a
// setup run, for the end-to-end tests. Every result goes to standard output
// as key=value lines, flushed at once.
//
//   tamper watch TEMPDIR NAME SECONDS [write=PATH] [plant=FILE] [renamefolder]
//       Waits until a folder TEMPDIR\SETUP_*\ holds NAME (the run has begun
//       to extract), prints folder=<that folder>, then at once:
//         write=PATH    tries to open PATH for writing, to rename it and to
//                       delete it: write=, rename=, delete= refused|done
//                       (a rename that worked is undone; nothing is written)
//         plant=FILE    creates FOLDER\FILE new with the text "planted":
//                       plant=made|refused
//         renamefolder  tries to rename the setup folder:
//                       renamefolder=refused|done (undone when done)
//       Exits 0, or 1 with found=0 when no such folder came within SECONDS.
//   tamper try write=PATH
//       The write= attempt of watch, at once.
//   tamper hold PATH SECONDS
//       Opens PATH for reading with read and write sharing (not delete), so
//       it cannot be removed, prints held=1 and keeps it open for SECONDS or
//       until PATH.release exists.
//   tamper holdmutex NAME SECONDS RELEASEFILE
//       Creates and takes the mutex NAME (a squatter on a name another
//       program uses), prints mutex=held|refused and keeps it for SECONDS or
//       until RELEASEFILE exists.
//   tamper swapstart early|late PROGRAM PLANTED [ARGS...]
//       Starts PROGRAM with ARGS and tries to put the file PLANTED under its
//       name: renames PROGRAM to PROGRAM.started (rename=done|refused) and,
//       when that worked, copies PLANTED to PROGRAM (planted=done|refused).
//       early: while PROGRAM is still suspended, before its first
//       instruction; late: once it waits for input (its window's message
//       loop runs). Prints exit=<PROGRAM's exit code> and exits with it.
//   tamper /TH_ID=...  (started as a setup engine: a planted program)
//       Writes "ran" into the file named by TAMPER_MARKER and exits 0.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/handle_win.h"

namespace {

void Say(const std::string& key, const std::string& value) {
  std::printf("%s=%s\n", key.c_str(), value.c_str());
  std::fflush(stdout);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The first TEMPDIR\SETUP_*\NAME there is; its folder, or empty.
std::string FindSetupFolder(const std::string& temp, const std::string& name) {
  WIN32_FIND_DATAA data;
  UniqueFind find(FindFirstFileA((temp + "\\SETUP_*").c_str(), &data));
  if (!find) return std::string();
  do {
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    const std::string folder = temp + "\\" + data.cFileName;
    if (Exists(folder + "\\" + name)) return folder;
  } while (FindNextFileA(find.get(), &data));
  return std::string();
}

void TryToChange(const std::string& path) {
  UniqueFile writer(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  Say("write", writer ? "done" : "refused");
  writer.reset();
  const std::string moved = path + ".moved";
  const bool renamed = MoveFileA(path.c_str(), moved.c_str()) != 0;
  Say("rename", renamed ? "done" : "refused");
  if (renamed) MoveFileA(moved.c_str(), path.c_str());
  // Deleting needs a handle with delete access: getting one tells enough,
  // and nothing is deleted through it.
  UniqueFile deleter(CreateFileA(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  Say("delete", deleter ? "done" : "refused");
}

int Watch(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string temp = argv[2], name = argv[3];
  const DWORD limit = DWORD(std::atoi(argv[4])) * 1000;
  const DWORD start = GetTickCount();
  std::string folder;
  while ((folder = FindSetupFolder(temp, name)).empty()) {
    if (GetTickCount() - start > limit) {
      Say("found", "0");
      return 1;
    }
    Sleep(5);
  }
  Say("folder", folder);
  for (int i = 5; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("write=", 0) == 0) {
      TryToChange(arg.substr(6));
    } else if (arg.rfind("plant=", 0) == 0) {
      UniqueFile f(CreateFileA((folder + "\\" + arg.substr(6)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0,
                               nullptr));
      DWORD n = 0;
      Say("plant", f && WriteFile(f.get(), "planted", 7, &n, nullptr) && n == 7 ? "made" : "refused");
    } else if (arg == "renamefolder") {
      const std::string moved = folder + "_moved";
      const bool renamed = MoveFileA(folder.c_str(), moved.c_str()) != 0;
      Say("renamefolder", renamed ? "done" : "refused");
      if (renamed) MoveFileA(moved.c_str(), folder.c_str());
    }
  }
  return 0;
}

int Hold(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string path = argv[2];
  UniqueFile held(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr));
  Say("held", held ? "1" : "0");
  if (!held) return 1;
  const DWORD limit = DWORD(std::atoi(argv[3])) * 1000;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < limit && !Exists(path + ".release")) Sleep(50);
  return 0;
}

int HoldMutex(int argc, char** argv) {
  if (argc < 5) return 2;
  UniqueHandle mutex(CreateMutexA(nullptr, TRUE, argv[2]));
  const bool held = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
  Say("mutex", held ? "held" : "refused");
  if (!held) return 1;
  const DWORD limit = DWORD(std::atoi(argv[3])) * 1000;
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < limit && !Exists(argv[4])) Sleep(50);
  return 0;
}

int SwapStart(int argc, char** argv) {
  if (argc < 5) return 2;
  const bool early = std::strcmp(argv[2], "early") == 0;
  const std::string program = argv[3], planted = argv[4];
  std::string command = "\"" + program + "\"";
  for (int i = 5; i < argc; ++i)
    command += std::strchr(argv[i], ' ') ? " \"" + std::string(argv[i]) + "\"" : " " + std::string(argv[i]);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, early ? CREATE_SUSPENDED : 0, nullptr,
                      nullptr, &si, &pi)) {
    Say("started", "0");
    return 2;
  }
  UniqueHandle process(pi.hProcess), thread(pi.hThread);
  if (!early) WaitForInputIdle(process.get(), 60000);
  const bool renamed = MoveFileA(program.c_str(), (program + ".started").c_str()) != 0;
  Say("rename", renamed ? "done" : "refused");
  if (renamed) Say("planted", CopyFileA(planted.c_str(), program.c_str(), TRUE) ? "done" : "refused");
  if (early) ResumeThread(thread.get());
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  Say("exit", std::to_string(code));
  return int(code);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "/TH_ID=", 7) == 0) {
      const char* marker = std::getenv("TAMPER_MARKER");
      if (marker) {
        UniqueFile f(CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        DWORD n = 0;
        if (f) WriteFile(f.get(), "ran", 3, &n, nullptr);
      }
      return 0;
    }
  }
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "watch") return Watch(argc, argv);
  if (command == "hold") return Hold(argc, argv);
  if (command == "holdmutex") return HoldMutex(argc, argv);
  if (command == "swapstart") return SwapStart(argc, argv);
  if (command == "try" && argc > 2 && std::strncmp(argv[2], "write=", 6) == 0) {
    TryToChange(argv[2] + 6);
    return 0;
  }
  std::fprintf(stderr, "usage: tamper watch|try|hold|swapstart ... (see tests/win/prog_tamper_win.cpp)\n");
  return 2;
}
