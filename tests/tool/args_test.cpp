// How the tool reads numbers and options from its arguments, whichever command reads them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "args/number_text.h"

namespace {

using ::testing::HasSubstr;

TEST(NumberText, WholeNumbersInTheirRange) {
    const std::pair<const char*, long long> good[] = {{"0", 0}, {"26", 26}, {"-5", -5}, {"+7", 7}, {"007", 7}};
    for (const auto& row : good) {
        long long v = 42;
        // The inclusive range is -10..26; a sign and leading zeros are allowed.
        EXPECT_TRUE(args::readWhole(row.first, -10LL, 26LL, v)) << row.first;
        EXPECT_EQ(v, row.second) << row.first;
    }
    // Blanks, fractions, hex, exponents, suffixes and overflow are refused, and v keeps its value.
    for (const char* bad : {"27", "-11", "2.0", "", "x", " 5", "5 ", "0x10", "1e2", "5k", "99999999999999999999"}) {
        long long v = 42;
        EXPECT_FALSE(args::readWhole(bad, -10LL, 26LL, v)) << bad;
        EXPECT_EQ(v, 42) << bad;
    }
    int narrow = 0;
    EXPECT_TRUE(args::readWhole("2", 1, 2, narrow));
    EXPECT_EQ(narrow, 2);
    // 4294967297 is 2^32 + 1; cut to 32 bits it would read as 1 and pass.
    EXPECT_FALSE(args::readWhole("4294967297", 0, 2147483647, narrow)) << "not cut to 32 bits";
    // The string holds '5', NUL, '9': the whole string must be the number, not just the part
    // before the NUL.
    EXPECT_FALSE(args::readWhole(std::string("5\0" "9", 3), 0, 100, narrow)) << "nothing after the number";
}

TEST(NumberText, PlainNumbersInTheirRangeWithoutSuffixes) {
    const std::pair<const char*, double> good[] = {{"0.25", 0.25}, {"-0.5", -0.5}, {"1e-3", 1e-3}, {"10", 10}};
    for (const auto& row : good) {
        double v = 42;
        EXPECT_TRUE(args::readNumber(row.first, -0.5, 10, v)) << row.first;
        EXPECT_DOUBLE_EQ(v, row.second) << row.first;
    }
    // No suffixes; non-finite values and results out of range, as 1e999 overflowing or 1e-999
    // underflowing, are refused.
    for (const char* bad : {"10.5", "-0.6", "", " 1", "1 ", "1k", "nan", "inf", "1e999", "1e-999", ".", "--1"}) {
        double v = 42;
        EXPECT_FALSE(args::readNumber(bad, -0.5, 10, v)) << bad;
        EXPECT_EQ(v, 42) << bad;
    }
}

TEST(NumberText, QuantitiesTakeSuffixesAndRefuseTheRest) {
    // k or K, M and G scale by 1e3, 1e6 and 1e9.
    const std::pair<const char*, double> good[] = {
        {"100", 100},    {"2e6", 2e6},    {"2M", 2e6},     {"100.2M", 100.2e6},
        {"250k", 250e3}, {"250K", 250e3}, {"1.5G", 1.5e9}, {"-7", -7},
    };
    for (const auto& row : good) {
        double v = 0;
        EXPECT_TRUE(args::readQuantity(row.first, v)) << row.first;
        EXPECT_DOUBLE_EQ(v, row.second) << row.first;
    }
    // Lowercase m and unit text are refused, and 1e308G overflows once scaled.
    for (const char* bad : {"", " 5", "5 ", "M", "5m", "5MHz", "nan", "inf", "1e999", "0x", "--5", "1e308G"}) {
        double v = 42;
        EXPECT_FALSE(args::readQuantity(bad, v)) << bad;
        EXPECT_EQ(v, 42) << bad;
    }
}

TEST(NumberText, RatesFrequenciesAndSecondsAreAboveZero) {
    double v = 42;
    EXPECT_TRUE(args::readPositive("48k", v));
    EXPECT_EQ(v, 48e3);
    EXPECT_TRUE(args::readPositive("0.5", v));
    EXPECT_EQ(v, 0.5);
    // Zero is refused with or without a suffix, as are negatives.
    for (const char* bad : {"0", "-1", "-2M", "0k", ""}) {
        v = 42;
        EXPECT_FALSE(args::readPositive(bad, v)) << bad;
        EXPECT_EQ(v, 42) << bad;
    }
}

TEST(NumberText, FrameCountsAreWholeQuantities) {
    const std::pair<const char*, uint64_t> good[] = {{"1", 1}, {"20000", 20000}, {"1e6", 1000000}, {"2M", 2000000},
                                                     {"1e15", 1000000000000000}};
    for (const auto& row : good) {
        uint64_t frames = 0;
        EXPECT_TRUE(args::readFrameCount(row.first, frames)) << row.first;
        EXPECT_EQ(frames, row.second) << row.first;
    }
    // Fractions and negatives are refused, and 2e15 lies above the accepted range while 1e15 is
    // within it.
    for (const char* bad : {"0", "1.5", "-1", "2e15", "0.5", "", "x"}) {
        uint64_t frames = 42;
        EXPECT_FALSE(args::readFrameCount(bad, frames)) << bad;
        EXPECT_EQ(frames, 42u) << bad;
    }
}

// A small command: -o FILE, --count N, --pair A B, --loud, and one NAME ("-" allowed or not).
struct Parsed {
    // Stays kRun unless parse reports otherwise.
    args::Outcome outcome = args::Outcome::kRun;
    std::string error, out, name;
    long count = 0;
    long long a = 0, b = 0;
    bool loud = false;
};

Parsed parse(std::vector<std::string> arguments, bool dashAllowed = false) {
    Parsed p;
    // The options write into p through references, so they are used only inside this call, before
    // p is returned by value.
    const std::vector<args::Option> options = {
        args::path("-o", p.out),
        args::whole("--count", 0L, 9L, p.count),
        {"--pair", 2,
         [&p](char** v) { return args::readWhole(v[0], 0LL, 9LL, p.a) && args::readWhole(v[1], 0LL, 9LL, p.b); }},
        args::flag("--loud", p.loud),
    };
    std::vector<char*> argv;
    // argv points into arguments, which lives until this function returns.
    for (std::string& a : arguments) argv.push_back(a.data());
    // args::single takes one operand into name; dashAllowed lets a lone "-" be that operand.
    p.outcome = args::parse(int(argv.size()), argv.data(), options, args::single(p.name, "NAME", dashAllowed), p.error);
    return p;
}

TEST(CommandLine, OptionsAndTheOperandInAnyOrder) {
    const Parsed p = parse({"--count", "3", "n", "--loud", "--pair", "4", "5", "-o", "f"});
    ASSERT_EQ(p.outcome, args::Outcome::kRun) << p.error;
    EXPECT_EQ(p.count, 3);
    EXPECT_EQ(p.name, "n");
    EXPECT_TRUE(p.loud);
    EXPECT_EQ(p.a, 4);
    EXPECT_EQ(p.b, 5);
    EXPECT_EQ(p.out, "f");
    // With dashAllowed, a lone - is the operand rather than an unknown option.
    EXPECT_EQ(parse({"-", "--loud"}, true).name, "-");
}

TEST(CommandLine, TheFirstMistakeIsNamedWithoutEchoingValues) {
    const struct {
        std::vector<std::string> arguments;
        const char* error;
    } rows[] = {
        {{"--count", "10#token=s3cret"}, "--count: not a valid value"},
        {{"--count"}, "--count needs a value"},
        {{"--pair", "1"}, "--pair needs a value"},
        {{"--pair", "1", "s3cret"}, "--pair: not a valid value"},
        {{"-o", ""}, "-o: not a valid value"},
        {{"--quiet"}, "unknown option: --quiet"},
        {{"-"}, "unknown option: -"},
        {{"a", "s3cret"}, "one NAME only"},
        {{"--quiet", "--count", "s3cret"}, "unknown option: --quiet"},
    };
    // Each row is a usage error whose text is exactly the first mistake and never contains the
    // marker value.
    for (const auto& row : rows) {
        const Parsed p = parse(row.arguments);
        EXPECT_EQ(p.outcome, args::Outcome::kUsageError) << row.error;
        EXPECT_EQ(p.error, row.error);
        EXPECT_EQ(p.error.find("s3cret"), std::string::npos);
    }
}

TEST(CommandLine, HelpWhereAnOptionMayStandEvenAfterAMistake) {
    // --help and -h give kHelp wherever an option could stand, even after an unknown option or a
    // bad value.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help"}, {"-h"}, {"n", "--help"}, {"--quiet", "--help"}, {"--count", "x", "-h"}})
        EXPECT_EQ(parse(arguments).outcome, args::Outcome::kHelp) << arguments.back();
    // As a value it is only a value.
    EXPECT_EQ(parse({"-o", "--help"}).out, "--help");
}

TEST(CommandLine, EveryOperandIsHandedOnAfterAMistake) {
    std::vector<std::string> seen;
    // Accepts every operand and records it in order.
    const args::Operands operands{[&seen](char* argument, std::string&) {
        seen.push_back(argument);
        return true;
    }};
    std::vector<std::string> arguments = {"--quiet", "first", "second"};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    std::string error;
    EXPECT_EQ(args::parse(int(argv.size()), argv.data(), {}, operands, error), args::Outcome::kUsageError);
    EXPECT_EQ(error, "unknown option: --quiet");
    // After the unknown option, both operands are still handed to the callback, and the error
    // names only the first mistake.
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
