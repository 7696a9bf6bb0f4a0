// Programs the tool starts (ffmpeg and ffprobe) and the pipes to them. On
// Windows the tool starts them itself, with anonymous pipes. Under Wine a
// Windows program cannot read a Unix program's output through such a pipe,
// so the Linux wrapper runs a broker of its own beside the tool: the tool
// asks it to start the program and talks to it through FIFOs the broker
// makes (see scripts/process-broker.py). Both give the same child object.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ToolResult.h"

// One argument of a child's command line. Paths are given in the tool's
// (Windows) form and handed over in the child's own.
struct ChildArgument
{
    std::wstring text;
    bool isPath = false;
    std::wstring prefix; // put before the (converted) path, e.g. "file:"

    std::wstring Final(const std::wstring &path) const { return prefix + path; }
};

enum class ChildInput
{
    None, // nothing to read
    Pipe, // the tool writes what the child reads
};

enum class ChildOutput
{
    None,    // discarded
    Pipe,    // the tool reads what the child writes
    Inherit, // the tool's own standard output
    File,    // into ChildCommand::outputFile
};

struct ChildCommand
{
    std::wstring program; // its path
    std::vector<ChildArgument> args;
    ChildInput input = ChildInput::None;
    ChildOutput output = ChildOutput::None;
    std::wstring outputFile; // for ChildOutput::File
    std::wstring logFile;    // takes its standard error; empty: discarded
    std::wstring role;       // "decoder", "encoder", ...: for messages
    // Another run of this program (one file of a set): under the wrapper's
    // broker it gets a broker of its own; `program` is then not used.
    bool tool = false;
};

class CChildProcess
{
  public:
    // A child still running is ended: nothing the tool started outlives it.
    virtual ~CChildProcess() = default;
    // The tool's ends of the pipes (INVALID_HANDLE_VALUE when there is none).
    virtual HANDLE Input() const = 0;
    virtual HANDLE Output() const = 0;
    // Closing the input is the end of the stream for the child.
    virtual void CloseInput() = 0;
    virtual void CloseOutput() = 0;
    // True with its exit code once it has ended, within ms milliseconds.
    virtual bool Wait(DWORD ms, int *pExitCode) = 0;
    // Ends it at once (an aborted run); safe from any thread.
    virtual void Terminate() = 0;
};

class CChildLauncher
{
  public:
    virtual ~CChildLauncher() = default;
    // Where the program `name` ("ffmpeg") is: on the PATH (Windows: beside
    // this program first). False when it is not there.
    virtual bool FindProgram(const std::wstring &name, std::wstring *pPath) = 0;
    // A program given by the user (--ffmpeg): its path in the launcher's form.
    virtual bool CheckProgram(const std::wstring &path, std::wstring *pPath) = 0;
    // The program's path with another name beside it ("ffprobe" beside "ffmpeg").
    virtual std::wstring Sibling(const std::wstring &programPath, const std::wstring &name) = 0;
    virtual ToolResult Start(const ChildCommand &command, std::unique_ptr<CChildProcess> *ppChild) = 0;
    // A file for a child's log or output, which the tool reads afterwards.
    virtual std::wstring TemporaryFile(const std::wstring &name) = 0;
};

// The launcher for Windows programs (also Windows programs under Wine).
std::unique_ptr<CChildLauncher> CreateWindowsLauncher();
// The Linux wrapper's broker behind `folder` (its --process-broker).
ToolResult CreateBrokerLauncher(const std::wstring &folder, std::unique_ptr<CChildLauncher> *ppLauncher);

// Everything the child wrote into a log or output file, as text (UTF-8 decoded).
std::wstring ReadTextFile(const std::wstring &path, size_t maxBytes = 1 << 20);
