// An example setup engine: the program a package starts after the stub has
// extracted it (its launch record, "Engine.exe*"). It keeps the contract of
// docs/engine.md and does the least a real engine must do, so that a
// publisher can read it in one go and grow it into their own:
//
//   - installs every file of the package into the product folder: a
//     five-digit "00001#" prefix of a record name is dropped, and a file the
//     builder split into records (NAME, NAME.00002, NAME.00003, ...) is
//     joined again;
//   - copies the auto-update agent the stub left beside it (/agent=NAME)
//     into the product folder, replacing the one there;
//   - writes the .original file beside the agent from the template the
//     package carries (the one record named *.original), with
//     [OriginalSetup] VersionOriginal from /version= and [Directories]
//     TargetDir the product folder, and [OriginalSetup] Channel from
//     /channel=; on an update it keeps the agent's own state (its times,
//     the stamp of the release it offered, its rollout bucket and channel);
//   - installed into a Program Files folder (for all users), registers the
//     log-on task that starts the agent with its user's highest rights
//     (schtasks /create /xml); /uninstall removes the task again
//     (schtasks /delete) with the files the package installed;
//   - confirms the installation by deleting the launch atom, and exits 0;
//     on any failure it leaves the atom, tells the user (unless it runs
//     hidden) and exits 1603.
//
// Switches (names ignore case; quotes are removed and a value runs to the
// next " /", as the stub reads switches; the first one wins, and the user's
// own command line comes before the launch record's text):
//
//   /dir="folder"       the product folder of a first installation;
//                       %VARIABLES% are expanded (%ProgramFiles%)
//   /agent=NAME         the agent copy's name ([Config] AgentName)
//   /version=N          the version this package installs
//   /versionfile=NAME   without /version=: a file of the package holding
//                       [Release] Version=N (not installed), so that the
//                       launch record's text is the same in every release
//   /channel=NAME       the release channel of this installation (1 to 16
//                       letters and digits; the agent then fetches
//                       Lumen.NAME.info): a user may give it to setup.exe
//   /log="file"         append what was done to this file (%VARIABLES%
//                       are expanded)
//   /uninstall          remove the product instead: the agent's log-on
//                       task, the package's files, the agent and its
//                       .original file, and the folder when it is empty
//   /hide               no message box (also when started hidden)
//   /TH_ID=_n           from the stub: the launch token
//   /AutoUpdateProg     from the stub: the agent runs this update
//   /OriginalInfoFile="path"  from the stub in an update: the agent's .info
//                       file; the product folder is its folder
//   /OriginExe="path"   from the stub: the executable the user started
//
// Only the Windows API and the C++ library: build it with
//   i686-w64-mingw32-g++ -Os -static -s -mwindows engine_win.cpp -o Engine.exe
// (the project's CMake build makes build/win/example_engine.exe).
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------- switches

// The value of /NAME= (or the bare /NAME) in a command line; *found tells
// whether it is there. The stub's own rules: double quotes are removed
// everywhere, a switch starts at " /", and its value runs to the next " /"
// (so a path may hold spaces, quoted or not, but never " /").
std::string Switch(const std::string& line, const std::string& name, bool* found = nullptr) {
  std::string plain;
  for (char c : line)
    if (c != '"') plain += c == '\t' ? ' ' : c;
  for (size_t at = plain.find(" /"); at != std::string::npos;) {
    const size_t start = at + 2;
    const size_t end = plain.find(" /", start);
    std::string word = plain.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!word.empty() && word.back() == ' ') word.pop_back();
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    if (key.size() == name.size() &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, key.c_str(), int(key.size()), name.c_str(),
                       int(name.size())) == CSTR_EQUAL) {
      if (found) *found = true;
      return eq == std::string::npos ? std::string() : word.substr(eq + 1);
    }
    at = end;
  }
  if (found) *found = false;
  return std::string();
}

// %VARIABLES% of the environment replaced; empty when that fails.
std::string Expand(const std::string& text) {
  if (text.empty()) return text;
  char expanded[MAX_PATH * 2] = {};
  const DWORD n = ExpandEnvironmentStringsA(text.c_str(), expanded, sizeof expanded);
  return n == 0 || n > sizeof expanded ? std::string() : std::string(expanded);
}

// ------------------------------------------------------------------- files

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/:");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string SystemMessage(DWORD code) {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                 nullptr);
  std::string s = text;
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s.empty() ? "error " + std::to_string(code) : s;
}

// Creates a folder and its missing parents.
bool MakeFolder(const std::string& folder) {
  if (folder.empty() || IsFolder(folder)) return true;
  const std::string parent = FolderOf(folder);
  if (!parent.empty() && parent != folder && parent.back() != ':' && !MakeFolder(parent)) return false;
  if (CreateDirectoryA(folder.c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && IsFolder(folder)) return true;  // made meanwhile
  SetLastError(error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);  // a file of that name
  return false;
}

// The files of a folder (names only), in the order the system lists them.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  const HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
  return names;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str() + text.size() - end.size(), int(end.size()),
                        end.c_str(), int(end.size())) == CSTR_EQUAL;
}

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && EndsWithNoCase(a, b);
}

// "NAME.00002" .. "NAME.99999": a further record of a split file.
bool IsChunk(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || name.size() - dot != 6) return false;
  for (size_t i = dot + 1; i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return name.compare(dot + 1, 5, "00000") != 0 && name.compare(dot + 1, 5, "00001") != 0;
}

// The installed name of a record: without a five-digit "00001#" prefix.
std::string InstalledName(const std::string& name) {
  if (name.size() > 6 && name[5] == '#') {
    bool digits = true;
    for (int i = 0; i < 5; ++i) digits = digits && name[size_t(i)] >= '0' && name[size_t(i)] <= '9';
    if (digits) return name.substr(6);
  }
  return name;
}

// Appends the whole of `from` to an open file.
bool AppendFileTo(HANDLE out, const std::string& from, std::string* why) {
  const HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    *why = from + ": " + SystemMessage(GetLastError());
    return false;
  }
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  for (;;) {
    DWORD got = 0, written = 0;
    if (!ReadFile(in, buffer.data(), DWORD(buffer.size()), &got, nullptr)) {
      *why = from + ": " + SystemMessage(GetLastError());
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteFile(out, buffer.data(), got, &written, nullptr) || written != got) {
      *why = SystemMessage(GetLastError());
      ok = false;
      break;
    }
  }
  CloseHandle(in);
  return ok;
}

// Installs one file (and the further records of a split one) as `target`:
// written under a temporary name, then moved over what was there, so an
// interrupted installation never leaves half a file under the real name.
bool InstallFile(const std::string& sourceFolder, const std::string& name, const std::string& target,
                 std::string* why) {
  const std::string temp = target + ".new";
  const HANDLE out = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    *why = temp + ": " + SystemMessage(GetLastError());
    return false;
  }
  bool ok = AppendFileTo(out, sourceFolder + "\\" + name, why);
  for (int part = 2; ok && part <= 99999; ++part) {
    char suffix[8];
    wsprintfA(suffix, ".%05d", part);
    const std::string chunk = sourceFolder + "\\" + name + suffix;
    if (!IsFile(chunk)) break;
    ok = AppendFileTo(out, chunk, why);
  }
  if (!CloseHandle(out) && ok) {
    *why = temp + ": " + SystemMessage(GetLastError());
    ok = false;
  }
  if (ok && !MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = target + ": " + SystemMessage(GetLastError());
    ok = false;
  }
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

// ------------------------------------------------------- the .original file

std::string ReadIni(const std::string& file, const char* section, const char* key) {
  char value[4096] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof value, file.c_str());
  return value;
}

bool WriteIni(const std::string& file, const char* section, const char* key, const std::string& value) {
  return WritePrivateProfileStringA(section, key, value.c_str(), file.c_str()) != 0;
}

// The keys the agent writes into its .original file, and the ones an
// administrator sets: an update keeps them, or the agent would lose its
// schedule and offer the release again, draw a new rollout bucket (and so
// meet every staged release anew), leave its channel, and forget that it
// is to be quiet or how often it checks. (The agent writes an
// administrator's keys back itself should an engine drop them.)
const char* const kAgentState[] = {"ProbeSecondsLast", "__ProbeSecondsLast", "ReAskSecondsLast",
                                   "__ReAskSecondsLast", "Stamp", "RolloutBucket", "Channel",
                                   "Quiet", "ProbeSecondsInterval", "ReAskSecondsInterval", "KeepUpdatePackage"};

// A channel name: 1 to 16 ASCII letters and digits.
bool IsChannelName(const std::string& name) {
  if (name.empty() || name.size() > 16) return false;
  for (unsigned char c : name)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Writes the .original file from the template: beside it as a new file,
// completed, then moved over the old one in one step.
bool InstallOriginal(const std::string& templatePath, const std::string& target, const std::string& productFolder,
                     const std::string& version, const std::string& channel, bool update, std::string* why) {
  const std::string temp = target + ".new";
  if (!CopyFileA(templatePath.c_str(), temp.c_str(), FALSE)) {
    *why = temp + ": " + SystemMessage(GetLastError());
    return false;
  }
  SetFileAttributesA(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
  bool ok = WriteIni(temp, "Directories", "TargetDir", productFolder);
  if (!version.empty()) ok = ok && WriteIni(temp, "OriginalSetup", "VersionOriginal", version);
  if (update && IsFile(target)) {
    for (const char* key : kAgentState) {
      const std::string value = ReadIni(target, "OriginalSetup", key);
      if (!value.empty()) ok = ok && WriteIni(temp, "OriginalSetup", key, value);
    }
  }
  if (!channel.empty()) ok = ok && WriteIni(temp, "OriginalSetup", "Channel", channel);
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, temp.c_str());  // flush the system's INI cache
  if (!ok) *why = temp + ": the settings cannot be written";
  if (ok && !MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *why = target + ": " + SystemMessage(GetLastError());
    ok = false;
  }
  if (!ok) DeleteFileA(temp.c_str());
  return ok;
}

// ------------------------------------------------------ the log-on task

// The agent of a product installed for all users asks for no rights of its
// own; a scheduled task starts it at each log-on with the highest rights of
// the user who logs on. (Windows starts no program that asks for
// elevation from a Run key or the Startup folder: an engine must not put
// the agent there.) A product installed for one user needs no task.

// The task's name: "AutoUpdate." and the agent's name without extension.
std::string TaskName(const std::string& agent) {
  const size_t dot = agent.find_last_of('.');
  return "AutoUpdate." + agent.substr(0, dot);
}

std::string XmlEscaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// The task (the same definition the agent registers itself with,
// src/update/rights.cpp): at every user's log-on, the Users group with the highest rights
// each user has, the agent with /task (so an agent the task started never
// asks the task again); signed-in users may read and start it, only
// administrators and the system change it.
std::string TaskXml(const std::string& agentPath) {
  return "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">"
         "<RegistrationInfo><SecurityDescriptor>D:(A;;FA;;;BA)(A;;FA;;;SY)(A;;FRFX;;;AU)</SecurityDescriptor>"
         "</RegistrationInfo><Triggers><LogonTrigger/></Triggers>"
         "<Principals><Principal id=\"Users\"><GroupId>S-1-5-32-545</GroupId><RunLevel>HighestAvailable</RunLevel>"
         "</Principal></Principals><Settings><MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>"
         "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries><StopIfGoingOnBatteries>false"
         "</StopIfGoingOnBatteries><ExecutionTimeLimit>PT0S</ExecutionTimeLimit></Settings>"
         "<Actions Context=\"Users\"><Exec><Command>" +
         XmlEscaped(agentPath) + "</Command><Arguments>/task</Arguments></Exec></Actions></Task>";
}

// Whether a folder lies inside one of the Program Files folders, as the
// system records them (never the environment, which the user sets),
// ignoring case, on a path boundary.
bool InProgramFiles(const std::string& folder) {
  char full[MAX_PATH * 2] = {};
  const DWORD n = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) return false;
  const std::string path = full;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return false;
  bool inside = false;
  for (const char* name : {"ProgramFilesDir", "ProgramFilesDir (x86)", "ProgramW6432Dir"}) {
    char value[MAX_PATH * 2] = {};
    DWORD size = sizeof value - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      continue;
    std::string base = value;
    while (!base.empty() && base.back() == '\\') base.pop_back();
    if (!base.empty() && path.size() > base.size() + 1 && path[base.size()] == '\\' &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(), int(base.size()), base.c_str(),
                       int(base.size())) == CSTR_EQUAL)
      inside = true;
  }
  RegCloseKey(key);
  return inside;
}

// Runs the system's schtasks.exe with these arguments, without a window,
// to its end; false with the reason when it could not run or failed.
bool Schtasks(const std::string& arguments, std::string* why) {
  char system[MAX_PATH] = {};
  const UINT n = GetSystemDirectoryA(system, sizeof system);
  if (n == 0 || n >= sizeof system) {
    *why = "the system folder: " + SystemMessage(GetLastError());
    return false;
  }
  std::string line = "\"" + std::string(system) + "\\schtasks.exe\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    *why = "schtasks: " + SystemMessage(GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  if (code != 0) *why = "schtasks " + arguments + ": exit code " + std::to_string(code);
  return code == 0;
}

// Registers (or replaces) the agent's log-on task. The definition goes
// through a file in the product folder, which only administrators can
// write (no other process can change it between its writing and its
// reading), as UTF-16 with a byte order mark, the form the Task Scheduler
// exports; the file is deleted afterwards.
bool RegisterTask(const std::string& folder, const std::string& agent, std::string* why) {
  const std::string name = TaskName(agent), file = folder + "\\" + name + ".xml";
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + TaskXml(folder + "\\" + agent);
  std::vector<wchar_t> text(xml.size() + 2);
  text[0] = 0xFEFF;
  const int units = MultiByteToWideChar(CP_ACP, 0, xml.data(), int(xml.size()), text.data() + 1, int(xml.size()));
  const HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (units <= 0 || out == INVALID_HANDLE_VALUE) {
    *why = file + ": " + SystemMessage(GetLastError());
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return false;
  }
  const DWORD bytes = DWORD(units + 1) * sizeof(wchar_t);
  DWORD written = 0;
  const bool wrote = WriteFile(out, text.data(), bytes, &written, nullptr) && written == bytes;
  const bool closed = CloseHandle(out) != 0;
  bool ok = wrote && closed;
  if (!ok) *why = file + ": " + SystemMessage(GetLastError());
  ok = ok && Schtasks("/create /tn \"" + name + "\" /xml \"" + file + "\" /f", why);
  DeleteFileA(file.c_str());
  return ok;
}

// ---------------------------------------------------------------- the run

struct Run {
  std::string line;        // the command line
  std::string logPath;
  std::vector<std::string> log;

  void Note(const std::string& text) { log.push_back(text); }

  void WriteLog() {
    if (logPath.empty()) return;
    const HANDLE f = CreateFileA(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    for (const std::string& l : log) {
      const std::string text = l + "\r\n";
      DWORD written = 0;
      WriteFile(f, text.data(), DWORD(text.size()), &written, nullptr);
    }
    CloseHandle(f);
  }
};

// Removes what the package installed: the agent's log-on task first (no
// log-on starts an agent that is going), then the files, and the folder
// when nothing else is left in it. What cannot be removed is noted.
void Uninstall(Run& run, const std::string& folder, const std::vector<std::string>& files,
               const std::string& agent, const std::string& original) {
  if (!agent.empty()) {
    std::string why;
    const std::string task = TaskName(agent);
    run.Note(Schtasks("/delete /tn \"" + task + "\" /f", &why) ? "task " + task + " removed" : "no task: " + why);
  }
  std::vector<std::string> paths;
  for (const std::string& name : files) paths.push_back(folder + "\\" + InstalledName(name));
  if (!agent.empty()) paths.push_back(folder + "\\" + agent);
  if (!original.empty()) paths.push_back(original);
  for (const std::string& path : paths) {
    if (IsFile(path) && !DeleteFileA(path.c_str())) run.Note("kept " + path + ": " + SystemMessage(GetLastError()));
  }
  if (RemoveDirectoryA(folder.c_str())) run.Note("removed " + folder);
}

// Installs the package; false with the reason when anything fails.
bool Install(Run& run, std::string* why) {
  const std::string& line = run.line;
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  const std::string setupFolder = FolderOf(self);
  const std::string engineName = NameOf(self);

  // Where the product is: beside the agent that runs this update, or the
  // folder a first installation is given.
  bool isUpdate = false;
  Switch(line, "AutoUpdateProg", &isUpdate);
  const std::string infoFile = Switch(line, "OriginalInfoFile");
  std::string productFolder;
  if (isUpdate && !infoFile.empty()) {
    productFolder = FolderOf(infoFile);
  } else {
    isUpdate = false;
    productFolder = Expand(Switch(line, "dir"));
  }
  while (productFolder.size() > 3 && (productFolder.back() == '\\' || productFolder.back() == '/'))
    productFolder.pop_back();
  if (productFolder.empty()) {
    *why = "No product folder is given: add /dir=\"folder\" to the launch record (Name = Engine.exe* /dir=...).";
    return false;
  }
  bool uninstall = false;
  Switch(line, "uninstall", &uninstall);
  run.Note(uninstall ? "uninstallation of " + productFolder
                     : std::string(isUpdate ? "update" : "installation") + " into " + productFolder);

  // What the package holds besides the product's files.
  const std::string agent = Switch(line, "agent");
  // The version comes from /version=, or from a small file of the package
  // (/versionfile=NAME, holding [Release] Version=N): with the version in
  // its own record the launch record's text, and so the engine's record,
  // stays the same from release to release, and a differential update
  // does not fetch the engine again.
  const std::string versionFile = Switch(line, "versionfile");
  std::string version = Switch(line, "version");
  if (version.empty() && !versionFile.empty()) {
    char buf[64] = {};
    GetPrivateProfileStringA("Release", "Version", "", buf, sizeof buf, (setupFolder + "\\" + versionFile).c_str());
    version = buf;
    if (version.empty()) {
      *why = "/versionfile=" + versionFile + " names no file of the package with [Release] Version=N.";
      return false;
    }
  }
  const std::string channel = Switch(line, "channel");
  if (!channel.empty() && !IsChannelName(channel)) {
    *why = "/channel=" + channel + " is no channel name: 1 to 16 letters and digits.";
    return false;
  }
  std::string originalTemplate;
  std::vector<std::string> files;
  for (const std::string& name : FilesIn(setupFolder)) {
    if (SameName(name, engineName) || (!agent.empty() && SameName(name, agent)) || IsChunk(name) ||
        (!versionFile.empty() && SameName(name, versionFile)))
      continue;
    if (EndsWithNoCase(name, ".original")) {
      if (!originalTemplate.empty()) {
        *why = "The package holds two .original files: " + originalTemplate + " and " + name + ".";
        return false;
      }
      originalTemplate = name;
      continue;
    }
    files.push_back(name);
  }
  if (!agent.empty() && !IsFile(setupFolder + "\\" + agent)) {
    *why = "The stub left no agent " + agent +
           " beside the engine: build the package with InstallsAgent = 1 and that AgentName, and give it a file "
           "name ending in .exe.";
    return false;
  }
  if (!agent.empty() && originalTemplate.empty()) {
    *why = "The package holds no .original file for its agent.";
    return false;
  }

  const std::string original =
      originalTemplate.empty() ? std::string() : productFolder + "\\" + InstalledName(originalTemplate);
  if (uninstall) {
    Uninstall(run, productFolder, files, agent, original);
    return true;
  }
  // An update must not install an older version over a newer one.
  if (isUpdate && !original.empty() && !version.empty()) {
    const int installed = GetPrivateProfileIntA("OriginalSetup", "VersionOriginal", 0, original.c_str());
    if (std::atoi(version.c_str()) <= installed) {
      *why = "This package installs version " + version + ", but version " + std::to_string(installed) +
             " is installed already.";
      return false;
    }
  }

  if (!MakeFolder(productFolder)) {
    *why = productFolder + ": " + SystemMessage(GetLastError());
    return false;
  }
  // The product's files, the agent, then its .original file: the agent
  // never meets a description of files that are not there yet; the log-on
  // task last, once the agent it starts is in place.
  for (const std::string& name : files) {
    const std::string target = productFolder + "\\" + InstalledName(name);
    if (!InstallFile(setupFolder, name, target, why)) return false;
    run.Note("file " + InstalledName(name));
  }
  if (!agent.empty()) {
    if (!InstallFile(setupFolder, agent, productFolder + "\\" + agent, why)) return false;
    run.Note("agent " + agent);
  }
  if (!original.empty()) {
    if (!InstallOriginal(setupFolder + "\\" + originalTemplate, original, productFolder, version, channel, isUpdate,
                         why))
      return false;
    run.Note("original " + InstalledName(originalTemplate) + " version " + version +
             (channel.empty() ? std::string() : " channel " + channel));
  }
  // A task that cannot be registered (the Task Scheduler service does not
  // run) fails nothing: the agent registers its task itself the next time
  // it runs with administrator rights.
  if (!agent.empty() && InProgramFiles(productFolder)) {
    std::string taskWhy;
    // The log keeps the definition: the system's task list shows a task's
    // command and trigger only to administrators.
    if (RegisterTask(productFolder, agent, &taskWhy))
      run.Note("task " + TaskName(agent) + " " + TaskXml(productFolder + "\\" + agent));
    else
      run.Note("task not registered: " + taskWhy);
  }
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Run run;
  run.line = GetCommandLineA();
  run.logPath = Expand(Switch(run.line, "log"));
  bool hidden = false;
  Switch(run.line, "hide", &hidden);
  // The agent starts a background update hidden without saying /hide.
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  if ((startup.dwFlags & STARTF_USESHOWWINDOW) && startup.wShowWindow == SW_HIDE) hidden = true;

  std::string why;
  const bool installed = Install(run, &why);
  if (installed) {
    // The confirmation the stub waits for: the launch atom is gone. Without
    // it an update counts as failed, whatever the exit code.
    const std::string atomName = "AutoUpdateAtomTokenByOndrix" + Switch(run.line, "TH_ID");
    const ATOM atom = GlobalFindAtomA(atomName.c_str());
    if (atom != 0) GlobalDeleteAtom(atom);
    run.Note(atom != 0 ? "confirmed: " + atomName + " deleted" : "no launch atom " + atomName);
    run.Note("exit code 0");
  } else {
    run.Note("failed: " + why);
    run.Note("exit code 1603");
  }
  run.WriteLog();
  if (!installed && !hidden)
    MessageBoxA(nullptr, ("The installation failed.\n\n" + why).c_str(), "Setup", MB_OK | MB_ICONERROR);
  return installed ? 0 : 1603;
}
