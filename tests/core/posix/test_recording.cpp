// The recording read back by another program: Python's csv module, run through a shell.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../RecordingFixture.h"

namespace {

using coretest::At;
using coretest::RecordingFiles;

TEST_F(RecordingFiles, PythonsCsvModuleReadsTheFieldsBack) {
    const std::string path = Record({
        {At(28, 512), 1, Measurement{12.5, 0.25, 3.125}, ""},
        {At(29, 0), 2, std::nullopt, "SOUR:CURR 1.00 -> ERR,\"bad\""},
        {At(30, 0), 3, Measurement{5, 0.5, 2.5}, "x -> \xB0"},
    });
    // Strict mode fails on any malformed quoting; the fields come back one per line.
    const std::string command =
        "python3 -c \"import csv,sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    raw = f.read()\n"
        "    assert not raw.startswith('\\ufeff')\n"
        "    f.seek(0)\n"
        "    for row in csv.reader(f, strict=True): print('|'.join(row))\" " +
        path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << output;
    EXPECT_EQ(output, "time|sample|voltage_V|current_A|power_W|event\n"
                      "2026-12-11T14:03:28.512+08:00|1|12.5|0.25|3.125|\n"
                      "2026-12-11T14:03:29.000+08:00|2||||SOUR:CURR 1.00 -> ERR,\"bad\"\n"
                      "2026-12-11T14:03:30.000+08:00|3|5|0.5|2.5|x -> \xC2\xB0\n");
}

} // namespace
