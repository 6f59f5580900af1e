#include "config/env_file.h"
#include "platform/debug_log.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvanta {

namespace {

// std types print readably when a comparison fails.
std::map<std::string, std::string> toStd(const EnvMap& map) {
    std::map<std::string, std::string> out;
    for (auto it = map.cbegin(); it != map.cend(); ++it) out.emplace(it.key().toStdString(), it.value().toStdString());
    return out;
}

struct ParseCase {
    const char* name;
    const char* text;
    std::map<std::string, std::string> expected;
};

class EnvFileParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(EnvFileParse, ReadsDefinitions) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(toStd(EnvFile::parse(QString::fromUtf8(c.text))), c.expected);
}

const std::vector<ParseCase> kParseCases = {
    {"PlainAndTrimmed",
     "A=1\n  B  =  two words  \nC=b=c\nD=",
     {{"A", "1"}, {"B", "two words"}, {"C", "b=c"}, {"D", ""}}},
    {"CommentLinesAndTrailingComments", "# heading\n   # indented\nA=1 # note\nB=2#tight", {{"A", "1"}, {"B", "2"}}},
    // The "#" inside the quotes has a quote after it and survives; the one after the value does not.
    {"HashInsideQuotesKept",
     "A=\"x#y\" # note\nB='p # q'\nC=\"  padded # text  \"",
     {{"A", "x#y"}, {"B", "p # q"}, {"C", "  padded # text  "}}},
    // A quote after the "#" keeps the line whole, but an unquoted value is still cut at its "#".
    {"UnquotedCutAtHashEvenWithQuoteAfter", "A=1 # it's\nB=\"v\" # say \"hi\"", {{"A", "1"}, {"B", "v"}}},
    {"ExportPrefix",
     "export A=1\nexport   B = 2\nexported=3\nexport=4",
     {{"A", "1"}, {"B", "2"}, {"exported", "3"}, {"export", "4"}}},
    {"LinesWithoutKeyIgnored", "JUSTTEXT\n=value\n   = x\nexport =y\n\nA=1", {{"A", "1"}}},
    {"TextAfterClosingQuoteIgnored", "A=\"x\" trailing\nB='y'z", {{"A", "x"}, {"B", "y"}}},
    {"UnclosedQuoteIsPlainText", "A=\"abc\nB='abc # comment", {{"A", "\"abc"}, {"B", "'abc"}}},
    // Nothing between the quotes: they do not count as quoting.
    {"EmptyQuotesArePlainText", "A=\"\"\nB=''\nC=\"\" # note", {{"A", "\"\""}, {"B", "''"}, {"C", "\"\""}}},
    {"EscapedQuoteDoesNotClose",
     "A=\"say \\\"hi\\\"\"\nB=\"\\\"\nC='it\\'s'",
     {{"A", "say \"hi\""}, {"B", "\"\\\""}, {"C", "it's"}}},
    // Single quotes: only \' changes; no line breaks, no references, "\$" stays.
    {"SingleQuotedIsLiteral", "X=1\nA='a\\\"b\\nc$X ${X} \\$X'", {{"X", "1"}, {"A", "a\\\"b\\nc$X ${X} \\$X"}}},
    {"DoubleQuotedEscapes", "A=\"one\\ntwo \\\"q\\\" \\t\"", {{"A", "one\ntwo \"q\" \\t"}}},
    {"References",
     "A=1\nB=$A\nC=${A}x\nD=\"$A-${A}\"\nE=pre$A/post",
     {{"A", "1"}, {"B", "1"}, {"C", "1x"}, {"D", "1-1"}, {"E", "pre1/post"}}},
    {"EscapedReferencesStayLiteral",
     "A=1\nB=\\$A\nC=\\${A}\nD=\"cost \\$5 $A\"",
     {{"A", "1"}, {"B", "$A"}, {"C", "${A}"}, {"D", "cost $5 1"}}},
    {"ReferenceToLaterOrUnknownKeyIsEmpty", "A=$B\nB=2\nC=x${NOPE}y", {{"A", ""}, {"B", "2"}, {"C", "xy"}}},
    {"NamesTakeLongestRun", "A=1\nAB=2\nC=$AB-$A-$A_", {{"A", "1"}, {"AB", "2"}, {"C", "2-1-"}}},
    {"NotAReference",
     "A=1\nB=$1A\nC=${1}\nD=cost $ 5\nE=${A\nF=$",
     {{"A", "1"}, {"B", "$1A"}, {"C", "${1}"}, {"D", "cost $ 5"}, {"E", "${A"}, {"F", "$"}}},
    {"FirstDefinitionWins",
     "API_KEY=first\nAPI_KEY=second\nexport API_KEY=third\nB=$API_KEY",
     {{"API_KEY", "first"}, {"B", "first"}}},
    {"WindowsLineEnds", "A=1\r\nB=\"x y\"\r\n# c\r\nC='z'\r\n", {{"A", "1"}, {"B", "x y"}, {"C", "z"}}},
    {"ByteOrderMarkSkipped",
     "\xEF\xBB\xBF"
     "A=1",
     {{"A", "1"}}},
    {"NonAsciiValue", "NAME=Clínica São João", {{"NAME", "Clínica São João"}}},
};

INSTANTIATE_TEST_SUITE_P(Rules, EnvFileParse, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

class EnvTableLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        setDebugLogSink([this](const QString& line) { logLines << line; });
    }
    void TearDown() override { setDebugLogSink(nullptr); }

    QString writeFile(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral(".env"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir dir;
    QStringList logLines;
};

struct LoadFailure {
    const char* name;
    std::function<QString()> makePath;
};

TEST_F(EnvTableLoad, FailuresLeaveTableUnloadedWithOneDiagnostic) {
    const std::vector<LoadFailure> failures = {
        {"missing", [this] { return dir.filePath(QStringLiteral("absent.env")); }},
        {"empty", [this] { return writeFile({}); }},
        {"directory",
         [this] {
             QDir(dir.path()).mkdir(QStringLiteral("folder.env"));
             return dir.filePath(QStringLiteral("folder.env"));
         }},
        {"not UTF-8", [this] { return writeFile("API_KEY=caf\xE9\n"); }},
    };
    for (const LoadFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        logLines.clear();

        const EnvTable table = EnvTable::load(failure.makePath());

        EXPECT_FALSE(table.isLoaded());
        EXPECT_TRUE(table.value(QStringLiteral("API_KEY")).isEmpty());
        ASSERT_EQ(logLines.size(), 1);
        const QString& line = logLines.front();
        EXPECT_TRUE(line.startsWith(QStringLiteral(".env not loaded ("))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("API base URL and key"))) << line.toStdString();
    }
}

TEST_F(EnvTableLoad, OnlyCommentsIsLoadedAndEmpty) {
    const EnvTable table = EnvTable::load(writeFile("# nothing configured yet\n\n   # API_KEY=disabled\n"));

    EXPECT_TRUE(table.isLoaded());
    EXPECT_TRUE(table.value(QStringLiteral("API_BASE_URL")).isEmpty());
    EXPECT_TRUE(logLines.isEmpty()) << logLines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(EnvTableLoad, ReadsFileAsUtf8) {
    const EnvTable table =
        EnvTable::load(writeFile("\xEF\xBB\xBF# packaged\r\nAPI_BASE_URL=https://reports.example.org\r\n"
                                 "API_KEY=\"k\xC3\xA9y#1\"\r\nAPI_KEY=ignored\r\n"));

    EXPECT_TRUE(table.isLoaded());
    EXPECT_EQ(table.value(QStringLiteral("API_BASE_URL")).toStdString(), "https://reports.example.org");
    EXPECT_EQ(table.value(QStringLiteral("API_KEY")), QString::fromUtf8("k\xC3\xA9y#1"));
    EXPECT_TRUE(table.value(QStringLiteral("MISSING")).isEmpty());
    EXPECT_TRUE(logLines.isEmpty());
}

}  // namespace

}  // namespace corvanta
