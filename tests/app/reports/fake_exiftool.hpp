// A stand-in for ExifTool: a shell script that logs every argument vector it is started with (a file per run, so runs
// at the same time keep theirs apart) and answers as the test sets it up (by default one {"SourceFile": path} object
// for every absolute path it is given, laid out as ExifTool lays out its JSON, an array for each command of a run
// that holds several, each followed by its -echo3 text; or the real ExifTool's answer). It writes to standard error on
// every run, so a test sees that none of it reaches the output.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/reports/exiftool_runner.hpp"
#include "tests/support/temp_dir.hpp"

namespace quivane::test {

class FakeExiftool {
public:
    explicit FakeExiftool(std::filesystem::path folder) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        write_file(script(), R"SH(#!/bin/sh
dir="$(dirname "$0")"
echo $$ > "$dir/pid"
mkdir -p "$dir/runs"
log="$dir/runs/$(date +%s%N)-$$"
{ for a in "$@"; do printf '%s\n' "$a"; done; } > "$log.tmp" && mv "$log.tmp" "$log"
echo "noise on standard error" >&2
if [ -f "$dir/hang" ]; then mkdir -p "$dir/hanging"; : > "$dir/hanging/$$"; exec sleep 30; fi
if [ -f "$dir/meet" ]; then
  mkdir -p "$dir/met"; : > "$dir/met/$$"; tries=0
  while [ "$(ls "$dir/met" | wc -l)" -lt "$(cat "$dir/meet")" ]; do
    tries=$((tries + 1)); [ "$tries" -gt 400 ] && exit 3; sleep 0.05
  done
fi
if [ -f "$dir/fail" ]; then exit "$(cat "$dir/fail")"; fi
if [ -f "$dir/fail-when" ]; then
  for a in "$@"; do [ "$a" = "$(cat "$dir/fail-when")" ] && exit 2; done
fi
if [ -f "$dir/bytes" ]; then head -c "$(cat "$dir/bytes")" /dev/zero | tr '\0' ' '; printf '[]'; exit 0; fi
if [ -f "$dir/output" ]; then cat "$dir/output"; exit "$(cat "$dir/status" 2>/dev/null || echo 0)"; fi
if [ -f "$dir/through" ]; then exec $(cat "$dir/through") "$@"; fi
printf '['; first=1; echo3=; take=
for a in "$@"; do
  if [ -n "$take" ]; then echo3="$a"; take=; continue; fi
  case "$a" in
    -echo3) take=1;;
    -execute) printf ']\n'; [ -n "$echo3" ] && printf '%s\n' "$echo3"; echo3=; printf '['; first=1;;
    /*)
      if [ -z "$first" ]; then printf ',\n'; fi; first=
      printf '{\n  "SourceFile": "%s"\n}' "$a";;
  esac
done
printf ']\n'; [ -n "$echo3" ] && printf '%s\n' "$echo3"
exit 0
)SH");
        ::chmod(script().c_str(), 0755);
    }

    std::filesystem::path script() const { return folder_ / "exiftool"; }
    app::ReportExiftoolInvocation invocation() const { return {script().string(), {}}; }
    app::ExiftoolLocations locations() const { return {std::nullopt, {script().string()}}; }

    // What the next runs do.
    void answer(const std::string& json) const { write_file(folder_ / "output", json); }
    void failWith(int status) const { write_file(folder_ / "fail", std::to_string(status)); }
    // The answer, then this exit status.
    void answer(const std::string& json, int status) const {
        answer(json);
        write_file(folder_ / "status", std::to_string(status));
    }
    // Each run waits until `count` runs have started (at most 20 s, then it fails with status 3): runs that go one
    // after another never all meet.
    void meetAt(int count) const { write_file(folder_ / "meet", std::to_string(count)); }
    void failWhenGiven(const std::string& argument) const { write_file(folder_ / "fail-when", argument); }
    void hang() const { write_file(folder_ / "hang", ""); }
    // The runs are handed on to this ExifTool, which answers them.
    void passTo(const app::ReportExiftoolInvocation& real) const {
        std::string line = real.executablePath;
        for (const auto& argument : real.leadingArguments)
            line += " " + argument;
        write_file(folder_ / "through", line);
    }
    void writeBytes(std::size_t count) const {
        std::filesystem::remove(folder_ / "hang");
        write_file(folder_ / "bytes", std::to_string(count));
    }

    // Every argument vector so far, one per run, in the order the runs started (runs at the same time in any order).
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::filesystem::path> logs;
        if (std::filesystem::is_directory(folder_ / "runs")) {
            for (const auto& entry : std::filesystem::directory_iterator(folder_ / "runs")) {
                if (entry.path().extension() != ".tmp") logs.push_back(entry.path());
            }
        }
        std::sort(logs.begin(), logs.end());
        std::vector<std::vector<std::string>> out;
        for (const auto& log : logs) {
            std::ifstream in(log);
            out.emplace_back();
            for (std::string line; std::getline(in, line);)
                out.back().push_back(line);
        }
        return out;
    }
    // Whether this process has no child left, running or unreaped. A run killed at its deadline may be killed before
    // the script wrote its pid (a loaded machine starts a shell slowly), so this is the check that holds either way.
    static bool noChildLeft() {
        siginfo_t info{};
        return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    }
    // The runs that reached their hang, by pid, since the last forgetHanging(). Only a run still running writes
    // here: a run killed earlier may leave its log behind late (the shell's own mv finishes after it is killed), so
    // its log is no sign that a later run started.
    std::vector<int> hangingPids() const {
        std::vector<int> pids;
        if (std::filesystem::is_directory(folder_ / "hanging")) {
            for (const auto& entry : std::filesystem::directory_iterator(folder_ / "hanging"))
                pids.push_back(std::stoi(entry.path().filename().string()));
        }
        return pids;
    }
    void forgetHanging() const { std::filesystem::remove_all(folder_ / "hanging"); }
    int lastPid() const {
        std::ifstream in(folder_ / "pid");
        int pid = 0;
        in >> pid;
        return pid;
    }

private:
    std::filesystem::path folder_;
};

}  // namespace quivane::test
