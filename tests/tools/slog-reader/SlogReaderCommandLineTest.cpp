/*
 * Runs the built slog-reader program as a separate process and checks its exit status and printed
 * text. Log files are made on the spot in a temporary folder: text is compressed with zlib,
 * encrypted with LogCrypt under the reader's matching public key, and written as records placed
 * end to end. The checks expect status 0 for success, 1 when a named file cannot be read as a log,
 * and 2 when the arguments are refused. Messages sent to stderr are matched too, so the captured
 * output must hold both streams.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/logging/LogCrypt.h"
#include "tests/support/Process.h"
#include "tests/support/TempHome.h"

using namespace plexo::test;

namespace {

const std::string kReader = PLEXO_TOOLS_DIR "/slog-reader";
// The public key that matches the reader's built-in test key.
const std::string kServerKey =
    "ec3879455ec2fea92fad48fb84a55893b89c42ef1b2ca4bf1e095727500c3b66effa1ac9a95941911854631269c51a41de7254b8538afc2b163288d9fbc754d3";

// compressBound gives the worst-case size, and compress then stores the real one in length, so the
// buffer must be trimmed before its size is used for the record. The output string is sized for
// header, payload and tail up front because encryptRecord writes into it directly.
std::string record(const std::string& text) {
    uLongf length = compressBound(uLong(text.size()));
    std::vector<uint8_t> packed(length);
    compress(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
    packed.resize(length);
    LogCrypt crypt(kServerKey.c_str());
    std::string out(LogCrypt::headerLength() + packed.size() + LogCrypt::tailLength(), '\0');
    crypt.encryptRecord(packed.data(), packed.size(), reinterpret_cast<uint8_t*>(out.data()), 6, 0);
    return out;
}

int run(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv{kReader};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv, out);
}

}  // namespace

TEST(SlogReaderCommandLine, HelpVersionAndRefusedArguments) {
    std::string out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_EQ(out.rfind("usage: slog-reader", 0), 0u) << out;
    EXPECT_EQ(run({"--version"}, &out), 0);
    EXPECT_EQ(out, std::string("slog-reader ") + PLEXO_VERSION + "\n");
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } refused[] = {
        {{"--bogus", "x.slog"}, "unknown option --bogus"},
        {{"--key"}, "--key needs a value"},
        {{"--key", "xyz", "x.slog"}, "not a private key"},
        {{"--key", std::string(63, 'a'), "x.slog"}, "not a private key"},
        {{}, "no log file named"},
    };
    // The reason is looked for in the first line only, since the usage text that follows also
    // mentions --key. The 63-digit key is one short of the required 64.
    for (const auto& r : refused) {
        EXPECT_EQ(run(r.args, &out), 2) << r.reason;
        EXPECT_EQ(out.rfind("slog-reader: ", 0), 0u) << out;
        EXPECT_NE(out.substr(0, out.find('\n')).find(r.reason), std::string::npos) << out;
    }
}

TEST(SlogReaderCommandLine, ReportsFoldersWrongKeysAndTruncatedRecords) {
    TempDir dir("plexo-slog");
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.path() / name, std::ios::binary) << bytes;
        return (dir.path() / name).string();
    };
    const std::string good = write("good.slog", record("first line\n") + record("second line\n"));
    std::string out;
    EXPECT_EQ(run({good}, &out), 0) << out;
    EXPECT_EQ(out, "first line\nsecond line\n");

    // Another private key: the records cannot be opened.
    EXPECT_EQ(run({"--key", std::string(63, '1') + "2", good}, &out), 1);
    // 63 ones and a 2 make 64 digits, so the key passes the argument check and the failure comes
    // from decoding: status 1, not 2.
    EXPECT_NE(out.find("wrong key or not a log file"), std::string::npos) << out;

    // A last record cut short, in its header or in its payload: reported, never shown as text.
    const std::string last = record("cut short\n");
    for (size_t keep : {size_t(20), last.size() - 3}) {
        const std::string cut = write("cut.slog", record("whole\n") + last.substr(0, keep));
        EXPECT_EQ(run({cut}, &out), 1);
        EXPECT_EQ(out.rfind("whole\n", 0), 0u) << out;
        EXPECT_NE(out.find("truncated record at offset"), std::string::npos) << out;
        EXPECT_EQ(out.find("cut short"), std::string::npos) << out;
        // The search starts at index 6 because "whole\n" fills indexes 0 to 5.
        EXPECT_EQ(out.find('\x06', 6), std::string::npos) << "raw record bytes printed";
    }

    EXPECT_EQ(run({dir.path().string()}, &out), 1);
    EXPECT_NE(out.find("is a folder, not a log file"), std::string::npos) << out;

    // Any other file is refused, never printed; an empty log has no records.
    const std::string text = write("notes.txt", "a plain text file\n");
    EXPECT_EQ(run({text}, &out), 1);
    EXPECT_NE(out.find("notes.txt: not an encrypted log file"), std::string::npos) << out;
    EXPECT_EQ(out.find("a plain text file"), std::string::npos) << out;
    // Status 0 here means the empty file must also get past main's check for an opening record.
    EXPECT_EQ(run({write("empty.slog", "")}, &out), 0) << out;
    EXPECT_EQ(out, "");
}
