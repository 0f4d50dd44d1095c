// The rules every command's outputs follow, run through the real commands:
// standard output and pipes, an output that is an input, links, signals,
// the leftovers of killed runs, and runs writing one output at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/tool_fixture.h"

extern char** environ;

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;

fs::path dataFolder() { return fs::path(TONEMILL_TEST_DATA_DIR); }
std::string data(const char* name) { return (dataFolder() / name).string(); }

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The tool started with its standard output a pipe (read to the end) or a
// file, standard error a file; waited for unless `wait` is false.
class Started {
public:
    // `input`, when given, is written to its standard input, a pipe; it runs
    // in `folder` when one is given.
    explicit Started(const std::vector<std::string>& arguments, bool outputToPipe = false,
                     const std::vector<uint8_t>& input = {}, const fs::path& folder = {}) {
        mErr = mCapture / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        int inputFds[2] = {-1, -1};
        if (!input.empty()) {
            EXPECT_EQ(pipe2(inputFds, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, inputFds[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        int pipeFds[2] = {-1, -1};
        if (outputToPipe) {
            EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, (mCapture / "stdout").c_str(), O_WRONLY | O_CREAT, 0644);
        }
        posix_spawn_file_actions_addopen(&actions, 2, mErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv = {TONEMILL_TOOL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&mPid, raw[0], &actions, nullptr, raw.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (!input.empty()) {
            close(inputFds[0]);
            // The tool may stop reading early: a closed pipe is no failure here.
            signal(SIGPIPE, SIG_IGN);
            for (size_t done = 0; done < input.size();) {
                const ssize_t n = write(inputFds[1], input.data() + done, input.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            close(inputFds[1]);
        }
        if (outputToPipe) {
            close(pipeFds[1]);
            char buffer[1 << 16];
            ssize_t n;
            while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) mPiped.append(buffer, size_t(n));
            close(pipeFds[0]);
        }
    }
    pid_t pid() const { return mPid; }
    const fs::path& standardError() const { return mErr; }
    ToolRun wait() {
        int status = 0;
        waitpid(mPid, &status, 0);
        ToolRun run;
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = fs::exists(mCapture / "stdout") ? test::readText(mCapture / "stdout") : mPiped;
        run.err = test::readText(mErr);
        return run;
    }

private:
    test::TempFolder mCapture;
    fs::path mErr;
    pid_t mPid = -1;
    std::string mPiped;
};

std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partials(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::string& name : listing(folder))
        if (name.find(".tonemill-partial-") != std::string::npos || name.find(".tonemill-old-") != std::string::npos)
            names.push_back(name);
    return names;
}

// Every command whose data can stream writes it to standard output for "-"
// and for /dev/stdout, a pipe or a file, the bytes it writes to a file; its
// summary then goes to standard error.
TEST(OutputRules, StandardOutputTakesTheDataAndTheSummaryMovesToStandardError) {
    test::TempFolder work;
    const std::string film = data("containers/hevc-synthetic.mkv");
    const std::string json = data("containers/synthetic-10.json");
    const std::string av1 = data("containers/av1-rav1e.obu");
    const std::string file = (work / "file").string();
    const struct {
        std::vector<std::string> arguments;  // "OUT" where the output goes
        const char* summary;
    } cases[] = {
        {{"extract", film, "-o", "OUT"}, "wrote OUT: 12 frames"},
        {{"inject", av1, "-m", json, "-o", "OUT"}, "wrote OUT: 10 frames given"},
        {{"compare", film, json, "--json", "OUT"}, "offset: "},
        {{"analyze", film, "--frames", "2-5", "--rows", "OUT", "--no-progress"}, "wrote OUT: frames 2-5"},
        {{"synth", "OUT", "--format", "hevc", "--frames", "40"}, "wrote OUT: 40 frames"},
    };
    auto with = [](std::vector<std::string> arguments, const std::string& out) {
        std::replace(arguments.begin(), arguments.end(), std::string("OUT"), out);
        return arguments;
    };
    auto withSummary = [](std::string text, const std::string& out) {
        const size_t at = text.find("OUT");
        return at == std::string::npos ? text : text.replace(at, 3, out);
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arguments[0]);
        const ToolRun toFile = runTool(with(k.arguments, file));
        ASSERT_LE(toFile.exitCode, 1) << toFile.err;  // compare: 1, the files differ
        const std::string expected = test::readText(file);
        ASSERT_FALSE(expected.empty());
        EXPECT_NE(toFile.out.find(withSummary(k.summary, file)), std::string::npos) << toFile.out;
        for (const char* out : {"-", "/dev/stdout"})
            for (const bool pipe : {false, true}) {
                SCOPED_TRACE(std::string(out) + (pipe ? " into a pipe" : " into a file"));
                ToolRun run = Started(with(k.arguments, out), pipe, {}, work.path()).wait();
                EXPECT_EQ(run.exitCode, toFile.exitCode) << run.err;
                // The compare result names its inputs, not its output: the same bytes.
                EXPECT_EQ(run.out, expected);
                EXPECT_NE(run.err.find(withSummary(k.summary, out)), std::string::npos) << run.err;
                EXPECT_FALSE(fs::exists(work / "-")) << "a file named after standard output";
            }
    }
    // A folder cannot stream: `--out -` is refused, not made a folder named "-".
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"simulate", json, "--out", "-"},
          {"preview", "--chart", "--metadata", json, "--panel", "400", "--out", "-"},
          {"analyze", film, "--out", "-", "--no-progress"}}) {
        SCOPED_TRACE(arguments[0] + " --out -");
        const ToolRun run = Started(arguments, false, {}, work.path()).wait();
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err, "tonemill: -: an output folder cannot go to standard output; give --out a name\n");
        EXPECT_FALSE(fs::exists(work / "-"));
    }
    // The traces of simulate too.
    const ToolRun traces = Started({"simulate", json, "--traces", "/dev/stdout", "--out", (work / "s").string()}, true).wait();
    EXPECT_EQ(traces.exitCode, 0) << traces.err;
    EXPECT_NE(traces.out.find("meta2meta("), std::string::npos);
    EXPECT_NE(traces.err.find("frames"), std::string::npos) << "the summary on standard error";
}

// What a run gave: its status, standard output and every file it wrote
// (by name within its work folder), the work folder's path as WORK.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::map<std::string, std::string> files;
    std::string err;
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// `text` without the lines that tell how long the run took.
std::string untimed(const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
        const std::string line = text.substr(at, end - at);
        if (line.find("time: ") == std::string::npos) kept += line;
        at = end;
    }
    return kept;
}

RunResult resultOf(const ToolRun& run, const fs::path& work) {
    RunResult result{run.exitCode, untimed(replaced(run.out, work.string(), "WORK")), {}, run.err};
    for (const auto& entry : fs::recursive_directory_iterator(work))
        if (entry.is_regular_file())
            result.files[fs::relative(entry.path(), work).string()] =
                replaced(test::readText(entry.path()), work.string(), "WORK");
    return result;
}

// `result` as it reads with the input named `to` instead of `from`
// (summaries and reports name the input as the user spelled it).
RunResult renamed(RunResult result, const std::string& from, const std::string& to) {
    result.out = replaced(result.out, from, to);
    for (auto& [name, text] : result.files) text = replaced(text, from, to);
    return result;
}

// An input from standard input ("-"), a pipe (/dev/stdin behind one, as
// `cat FILE | tonemill ...` gives) or a named pipe gives what the file gives
// by name: it is copied once into an unnamed temporary file, which every
// reader then reads (the first bytes tell the format, a video is demuxed and
// decoded apart and sought in). Raw HEVC keeps every frame in presentation
// order.
TEST(OutputRules, AnInputFromStandardInputOrAPipeGivesWhatTheFileGives) {
    const std::string hevc = data("hdr10plus/dhdr10-opt.hevc");
    const std::string mkv = data("containers/dhdr10-opt.mkv");
    const std::string json = data("hdr10plus/metadata-dhdr10-opt.json");
    struct Case {
        std::vector<std::string> arguments;  // IN marks the input, WORK the output folder
        std::vector<std::string> inputs;
    };
    const std::vector<Case> cases = {
        {{"inspect", "IN"}, {hevc, mkv, json}},
        {{"extract", "IN", "-o", "WORK/out.json"}, {hevc, mkv, json}},
        {{"simulate", "IN", "--out", "WORK/s"}, {hevc, mkv, json}},
        {{"analyze", "IN", "--out", "WORK/a"}, {hevc, mkv}},
        {{"preview", "IN", "--panel", "600", "--out", "WORK/p"}, {hevc, mkv}},
        {{"compare", json, "IN"}, {hevc, mkv}},
        {{"compare", "IN", hevc}, {json}},
        {{"inject", "IN", "-m", json, "-o", "WORK/out.hevc"}, {hevc}},
        {{"inject", hevc, "-m", "IN", "-o", "WORK/out.hevc"}, {json}},
        {{"preset", "check", "IN"}, {data("../../examples/presets/example.json")}},
    };
    test::TempFolder fifoFolder;
    const std::string fifo = (fifoFolder / "film.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const Case& c : cases) {
        for (const std::string& input : c.inputs) {
            auto run = [&](const std::string& name, const std::string& shellSetup, bool pipe) {
                test::TempFolder work;
                std::vector<std::string> arguments;
                for (std::string a : c.arguments) {
                    if (a == "IN") a = name;
                    if (a.rfind("WORK", 0) == 0) a = work.path().string() + a.substr(4);
                    arguments.push_back(a);
                }
                const ToolRun ran = pipe ? Started(arguments, false, test::readBytes(input)).wait()
                                   : shellSetup.empty() ? runTool(arguments)
                                                        : test::runToolUnder(shellSetup, arguments);
                return resultOf(ran, work.path());
            };
            std::string command;
            for (const std::string& a : c.arguments) command += a + " ";
            SCOPED_TRACE(command + "with " + input);
            const RunResult named = run(input, "", false);
            EXPECT_EQ(named.exitCode, 0) << named.err;
            EXPECT_FALSE(named.files.empty() && named.out.empty());
            struct Form {
                const char* what;
                std::string name, shellSetup;
                bool pipe, copied;
            };
            // The named pipe's writer gives up after a while, should the
            // tool never open it.
            const std::string fifoWriter = "(timeout 60 dd if='" + input + "' of='" + fifo + "' status=none &)";
            for (const Form& form :
                 {Form{"- with the file as standard input", "-", "exec < '" + input + "'", false, false},
                  Form{"- from a pipe", "-", "", true, true}, Form{"/dev/stdin from a pipe", "/dev/stdin", "", true, true},
                  Form{"a named pipe", fifo, fifoWriter, false, true}}) {
                SCOPED_TRACE(form.what);
                const RunResult streamed = run(form.name, form.shellSetup, form.pipe);
                EXPECT_EQ(streamed.exitCode, 0) << streamed.err;
                const RunResult expected = renamed(named, input, form.name);
                EXPECT_EQ(streamed.out, expected.out);
                EXPECT_EQ(streamed.files, expected.files);
                // A pipe's copy is told in one note; a file is read where it is.
                const bool noted = streamed.err.find("note: ") != std::string::npos &&
                                   streamed.err.find("into an unnamed temporary file") != std::string::npos;
                EXPECT_EQ(noted, form.copied) << streamed.err;
            }
        }
    }
}

// Raw HEVC from a pipe: every frame, in presentation order, as from the file.
TEST(OutputRules, RawHevcFromAPipeKeepsEveryFrameInOrder) {
    test::TempFolder work;
    const std::string hevc = data("hdr10plus/ToS-s61.h265");
    const ToolRun named = runTool({"inspect", hevc});
    const ToolRun piped = Started({"inspect", "/dev/stdin"}, false, test::readBytes(hevc)).wait();
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, replaced(named.out, hevc, "/dev/stdin"));
}

// One input at most comes from standard input or one pipe: a second is
// refused in one line, before anything is read or written.
TEST(OutputRules, ASecondInputFromStandardInputIsRefused) {
    const std::vector<uint8_t> bytes = test::readBytes(data("hdr10plus/dhdr10-opt.hevc"));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"compare", "-", "-"}, {"compare", "-", "/dev/stdin"}, {"compare", "/dev/stdin", "-"}}) {
        SCOPED_TRACE(arguments[1] + " " + arguments[2]);
        const ToolRun run = Started(arguments, false, bytes).wait();
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("tonemill: B: " + arguments[2] + ": is the same stream as the input " + arguments[1]),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(lines(run.err), 2u) << "the note of the first input's copy, then the error: " << run.err;
    }
}

// An output that is the file behind standard input is refused: the file is
// read where it is, not copied, and stays as it was.
TEST(OutputRules, AnOutputThatIsTheFileBehindStandardInputIsRefused) {
    test::TempFolder work;
    const fs::path json = work / "in.json";
    fs::copy_file(data("hdr10plus/metadata-dhdr10-opt.json"), json);
    const std::vector<uint8_t> before = test::readBytes(json);
    for (const char* input : {"-", "/dev/stdin"}) {
        SCOPED_TRACE(input);
        const ToolRun run = test::runToolUnder("exec < '" + json.string() + "'", {"extract", input, "-o", json.string()});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err, "tonemill: " + json.string() + ": is the input " + input +
                               " (the same file); an output never replaces an input: choose another\n");
        EXPECT_EQ(test::readBytes(json), before);
    }
}

// No output replaces an input, through whatever name: one line, status 2,
// the input as it was.
TEST(OutputRules, AnOutputThatIsAnInputIsRefused) {
    test::TempFolder work;
    const fs::path film = work / "film.mkv";
    fs::copy_file(data("containers/hevc-synthetic.mkv"), film);
    const fs::path metadata = work / "m.json";
    fs::copy_file(data("containers/synthetic-10.json"), metadata);
    const fs::path av1 = work / "v.obu";
    fs::copy_file(data("containers/av1-rav1e.obu"), av1);
    fs::create_symlink("film.mkv", work / "link.mkv");
    fs::create_hard_link(film, work / "hard.mkv");
    // A folder of the tool's that holds the input simulate reads.
    ASSERT_EQ(runTool({"analyze", film.string(), "--out", (work / "a").string(), "--no-progress"}).exitCode, 0);
    const fs::path measured = work / "a" / "measured.json";
    const std::string w = work.path().string() + "/";
    const struct {
        std::vector<std::string> arguments;
        fs::path input;
        const char* message;
    } cases[] = {
        {{"analyze", film.string(), "--frames", "0-3", "--rows", film.string()}, film, "is the input"},
        {{"extract", film.string(), "-o", film.string()}, film, "is the input"},
        {{"extract", film.string(), "-o", w + "link.mkv"}, film, "is the input"},
        {{"extract", w + "link.mkv", "-o", w + "hard.mkv"}, film, "is the input"},
        {{"compare", film.string(), metadata.string(), "--json", metadata.string()}, metadata, "is the input"},
        {{"inject", av1.string(), "-m", metadata.string(), "-o", metadata.string()}, metadata, "is the input"},
        {{"inject", av1.string(), "-m", metadata.string(), "-o", av1.string()}, av1, "is the input"},
        {{"simulate", metadata.string(), "--traces", metadata.string(), "--out", w + "s"}, metadata, "is the input"},
        {{"render", film.string(), "--panel", "400", "-o", w + "link.mkv"}, film, "is the input"},
        {{"simulate", measured.string(), "--out", w + "a"}, measured, "holds the input"},
        {{"preview", "--chart", "--metadata", measured.string(), "--panel", "400", "--out", w + "a/"}, measured,
         "holds the input"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arguments[0] + " " + k.arguments[k.arguments.size() - 1]);
        const std::vector<uint8_t> before = test::readBytes(k.input);
        const ToolRun run = runTool(k.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find(k.message), std::string::npos) << run.err;
        EXPECT_EQ(lines(run.err), 1u) << run.err;
        EXPECT_EQ(test::readBytes(k.input), before) << "the input was touched";
    }
}

// A link where an output goes is never followed (its target stays as it
// was) nor replaced; and `--out DIR/` keeps the rows of a cut film beside
// DIR, not inside it, so that the next run still takes DIR.
TEST(OutputRules, NoOutputIsWrittenThroughALink) {
    test::TempFolder work;
    const fs::path victim = work / "victim";
    test::writeFile(victim, std::string("someone's file"));
    const std::string film = data("containers/hevc-synthetic.mkv");
    const std::string link = (work / "link").string();
    fs::create_symlink("victim", link);
    const struct {
        std::vector<std::string> arguments;
    } cases[] = {
        {{"extract", film, "-o", link}},
        {{"inject", data("containers/av1-rav1e.obu"), "-m", data("containers/synthetic-10.json"), "-o", link}},
        {{"synth", link, "--format", "json"}},
        {{"compare", film, film, "--json", link}},
        {{"analyze", film, "--frames", "0-1", "--rows", link, "--no-progress"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arguments[0]);
        const ToolRun run = runTool(k.arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_EQ(run.err, "tonemill: " + link + ": is a symbolic link; the tool writes no file through a link: "
                                                 "give its target, or remove it\n");
        EXPECT_EQ(test::readText(victim), "someone's file");
        EXPECT_TRUE(fs::is_symlink(link));
    }

    const std::string cut = data("containers/cut-hevc.mkv");
    const fs::path out = work / "out";
    ToolRun run = runTool({"analyze", cut, "--out", out.string() + "/", "--no-progress"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("are in " + out.string() + ".frames-0-2.rows"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_regular_file(out.string() + ".frames-0-2.rows"));
    EXPECT_FALSE(fs::exists(out)) << "the rows went inside the folder";
    ASSERT_EQ(runTool({"analyze", film, "--out", out.string() + "/", "--no-progress"}).exitCode, 0);
    // The next cut run finds a link planted where its rows go.
    fs::remove(out.string() + ".frames-0-2.rows");
    fs::create_symlink("victim", out.string() + ".frames-0-2.rows");
    run = runTool({"analyze", cut, "--out", out.string(), "--no-progress"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("could not be kept: " + out.string() + ".frames-0-2.rows: is a symbolic link"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_EQ(test::readText(victim), "someone's file");
}

// Waits until a name holding `mark` appears in `folder` (inotify, so that the
// moment is not missed however short), or `seconds` pass.
bool waitForName(int inotify, const std::string& mark, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    alignas(inotify_event) char buffer[1 << 14];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{inotify, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = read(inotify, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).find(mark) != std::string::npos) return true;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return false;
}

// A run interrupted while it writes removes what it began, says so in one
// line and ends by the signal (a shell's status 128 + N).
TEST(OutputRules, AnInterruptedRunRemovesWhatItBeganAndEndsByTheSignal) {
    test::TempFolder work;
    const fs::path big = work / "big.hevc";  // 100,000 frames: writing their outputs takes a while
    ASSERT_EQ(runTool({"synth", big.string(), "--frames", "100000", "--records", "1000"}).exitCode, 0);
    const std::string film = data("containers/hevc-synthetic.mkv");
    // 396 frames of real pictures: a render of them is still at work when the
    // signal comes (12 frames could all be encoded by then, the bar rightly at
    // 100 %, the video only left to close).
    const std::string longFilm = data("films/real-hevc-hdr10plus.mkv");
    const fs::path folder = work / "outputs";
    fs::create_directory(folder);
    const struct {
        std::vector<std::string> arguments;
        std::string target;
        int signal;
        const char* signalName;
        bool afterTheBar = false;  // sent once the progress bar is drawn
    } cases[] = {
        {{"extract", big.string(), "-o", "OUT", "--no-progress"}, "x.json", SIGINT, "SIGINT"},
        {{"simulate", big.string(), "--out", "OUT", "--no-progress"}, "sim", SIGTERM, "SIGTERM"},
        {{"preview", film, "--every", "1", "--panel", "100,200,400,600,800,1000", "--out", "OUT", "--no-progress"},
         "pv", SIGINT, "SIGINT"},
        {{"render", longFilm, "--panel", "400", "-o", "OUT", "--encoder-preset", "placebo", "--no-progress"}, "r.mkv",
         SIGHUP, "SIGHUP"},
        // With its bar drawn: the bar stays where it was (it used to jump to
        // 100 %), and the line is a line of its own.
        {{"render", longFilm, "--panel", "400", "-o", "OUT", "--encoder-preset", "placebo", "--progress"}, "r.mkv",
         SIGINT, "SIGINT", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arguments[0]);
        std::vector<std::string> arguments = k.arguments;
        const std::string target = (folder / k.target).string();
        std::replace(arguments.begin(), arguments.end(), std::string("OUT"), target);
        const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(inotify, 0);
        inotify_add_watch(inotify, folder.c_str(), IN_CREATE);
        Started started(arguments);
        const bool seen = waitForName(inotify, ".tonemill-partial-", 30);
        close(inotify);
        EXPECT_TRUE(seen) << "no partial output appeared";
        for (int waited = 0; k.afterTheBar && fs::file_size(started.standardError()) == 0 && waited < 10000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(started.pid(), k.signal);
        const ToolRun run = started.wait();
        EXPECT_EQ(run.exitCode, 128 + k.signal) << run.err;
        const std::string line = std::string("tonemill: interrupted by ") + k.signalName + ": " + target +
                                 " not written (the partial output removed)\n";
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_EQ(at + line.size(), run.err.size()) << run.err;
        const std::string bar = run.err.substr(0, at);  // empty, or a bar and its line's end
        if (k.afterTheBar) EXPECT_NE(bar.find("frames"), std::string::npos) << "no bar drawn: " << run.err;
        EXPECT_TRUE(bar.empty() || (bar.back() == '\n' && bar.find("100%") == std::string::npos)) << run.err;
        EXPECT_TRUE(partials(folder).empty()) << partials(folder).front();
        EXPECT_FALSE(fs::exists(target));
    }
}

// What a killed run left (SIGKILL: no chance to clean up) holds no lock any
// more, and the next run writing into the same folder removes it; a partial
// output a live run holds (locked) stays.
TEST(OutputRules, TheLeftoversOfAKilledRunAreRemovedByTheNextRun) {
    test::TempFolder work;
    const std::string json = data("containers/synthetic-10.json");
    // A run of the tool killed while it wrote (the run itself first: a
    // run that starts cleans up, and would take the planted ones).
    const std::string big = (work / "big.hevc").string();
    ASSERT_EQ(runTool({"synth", big, "--frames", "100000", "--records", "1000"}).exitCode, 0);
    const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(inotify, work.path().c_str(), IN_CREATE);
    Started killed({"extract", big, "-o", (work / "z.json").string(), "--no-progress"});
    EXPECT_TRUE(waitForName(inotify, ".z.json.tonemill-partial-", 30));
    close(inotify);
    kill(killed.pid(), SIGKILL);
    EXPECT_EQ(killed.wait().exitCode, 128 + SIGKILL);
    // And what other killed runs left.
    const fs::path leftFolder = work / ".sim.tonemill-partial-4242-0";
    fs::create_directory(leftFolder);
    test::writeFile(leftFolder / "frame0-p400-table.png", std::string(1000, 'x'));
    const fs::path leftFile = work / ".x.json.tonemill-partial-4242-1";
    test::writeFile(leftFile, std::string(1000, 'x'));
    const fs::path leftOld = work / ".sim.tonemill-old-Ab12Cd";
    fs::create_directories(leftOld / "out");
    const fs::path live = work / ".y.json.tonemill-partial-77-0";
    test::writeFile(live, std::string("held"));
    const int held = open(live.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const fs::path usersOwn = work / "notes.partial-1";
    test::writeFile(usersOwn, std::string("mine"));

    EXPECT_EQ(partials(work.path()).size(), 5u);

    const ToolRun run = runTool({"extract", json, "-o", (work / "x.json").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(partials(work.path()), std::vector<std::string>{live.filename().string()});
    EXPECT_TRUE(fs::exists(usersOwn));
    close(held);
}

// Runs writing one output at once take turns where one checks the output and
// another replaces it: every one succeeds and the output is whole.
TEST(OutputRules, RunsWritingOneOutputAtOnceAllSucceed) {
    test::TempFolder work;
    const std::string json = data("containers/synthetic-10.json");
    const std::string out = (work / "out").string();
    const std::string file = (work / "x.json").string();
    constexpr int kRounds = 20;
    constexpr int kRuns = 4;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::unique_ptr<Started>> runs;
        for (int r = 0; r < kRuns; ++r) {
            runs.push_back(std::make_unique<Started>(std::vector<std::string>{"simulate", json, "--out", out}));
            runs.push_back(std::make_unique<Started>(std::vector<std::string>{"extract", json, "-o", file}));
        }
        for (auto& started : runs) {
            const ToolRun run = started->wait();
            EXPECT_EQ(run.exitCode, 0) << run.err;
        }
    }
    EXPECT_EQ(listing(out), (std::vector<std::string>{".tonemill-output.json", "blocks.bin", "frames.csv",
                                                      "report.html"}));
    EXPECT_EQ(listing(work.path()), (std::vector<std::string>{"out", "x.json"}));
}

}  // namespace
}  // namespace tonemill::tool
