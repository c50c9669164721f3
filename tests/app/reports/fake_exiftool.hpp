// A stand-in for ExifTool: a shell script that logs every argument vector it is started with and answers as the test
// sets it up (by default one {"SourceFile": path} object for every absolute path it is given). It writes to standard
// error on every run, so a test sees that none of it reaches the output.
#pragma once

#include <sys/stat.h>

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
{ echo "--run"; for a in "$@"; do printf '%s\n' "$a"; done; } >> "$dir/argv.log"
echo "noise on standard error" >&2
if [ -f "$dir/hang" ]; then exec sleep 30; fi
if [ -f "$dir/fail" ]; then exit "$(cat "$dir/fail")"; fi
if [ -f "$dir/fail-when" ]; then
  for a in "$@"; do [ "$a" = "$(cat "$dir/fail-when")" ] && exit 2; done
fi
if [ -f "$dir/bytes" ]; then head -c "$(cat "$dir/bytes")" /dev/zero | tr '\0' ' '; printf '[]'; exit 0; fi
if [ -f "$dir/output" ]; then cat "$dir/output"; exit 0; fi
printf '['; sep=''
for a in "$@"; do case "$a" in /*) printf '%s{"SourceFile":"%s"}' "$sep" "$a"; sep=',';; esac; done
printf ']\n'
)SH");
        ::chmod(script().c_str(), 0755);
    }

    std::filesystem::path script() const { return folder_ / "exiftool"; }
    app::ReportExiftoolInvocation invocation() const { return {script().string(), {}}; }
    app::ExiftoolLocations locations() const { return {std::nullopt, {script().string()}}; }

    // What the next runs do.
    void answer(const std::string& json) const { write_file(folder_ / "output", json); }
    void failWith(int status) const { write_file(folder_ / "fail", std::to_string(status)); }
    void failWhenGiven(const std::string& argument) const { write_file(folder_ / "fail-when", argument); }
    void hang() const { write_file(folder_ / "hang", ""); }
    void writeBytes(std::size_t count) const {
        std::filesystem::remove(folder_ / "hang");
        write_file(folder_ / "bytes", std::to_string(count));
    }

    // Every argument vector so far, one per run, in order.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out;
        std::ifstream in(folder_ / "argv.log");
        std::string line;
        while (std::getline(in, line)) {
            if (line == "--run") {
                out.emplace_back();
            } else if (!out.empty()) {
                out.back().push_back(line);
            }
        }
        return out;
    }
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
