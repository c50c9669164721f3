// A stand-in ExifTool that runs several commands in one process the way ExifTool does: each command's arguments end
// at "-execute"; once a command is done, its "-echo3" text goes to standard output and its "-echo4" text to standard
// error, "${status}" replaced by the command's exit status. Each command is run by another program, given the
// command's file (its last argument that is no option) as its one argument; that program's exit status is the
// command's. Every start of the stand-in adds a line to `starts`, when given.
#pragma once

#include <filesystem>
#include <string>

namespace quivane::test {

inline std::string exiftool_batch_stand_in(const std::filesystem::path& one_file,
                                           const std::filesystem::path& starts = {}) {
    std::string script = "#!/bin/sh\n";
    if (!starts.empty()) script += "echo $$ >> '" + starts.native() + "'\n";
    script +=
        "file= e3= e4= next=\n"
        "for a in \"$@\"; do\n"
        "  case \"$next\" in\n"
        "    e3) e3=$a; next=; continue ;;\n"
        "    e4) e4=$a; next=; continue ;;\n"
        "  esac\n"
        "  case \"$a\" in\n"
        "    -echo3) next=e3 ;;\n"
        "    -echo4) next=e4 ;;\n"
        "    -execute)\n"
        "      '" +
        one_file.native() +
        "' \"$file\"; status=$?\n"
        "      printf '%s\\n' \"$e3\" | sed \"s/[$]{status}/$status/\"\n"
        "      printf '%s\\n' \"$e4\" | sed \"s/[$]{status}/$status/\" >&2\n"
        "      file= ;;\n"
        "    -*) ;;\n"
        "    *) file=$a ;;\n"
        "  esac\n"
        "done\n";
    return script;
}

}  // namespace quivane::test
