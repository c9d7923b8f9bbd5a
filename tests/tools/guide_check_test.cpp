// quillmoor-guide GUIDE check: one small guide for each usual cause of a channel that shows no
// programmes, each checked in the report for a person and in the JSON report.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/app/program_run.h"
#include "tests/support/compression.h"
#include "tests/support/test_http_server.h"
#include "tests/tools/guide_fixtures.h"

namespace quillmoor::tools {
namespace {

using app::testing::kGuideTool;
using app::testing::ProgramRun;
using app::testing::runProgram;
using testing::TempFolder;

const std::string kNow = "20250101120000 +0000";

std::string channel(const std::string& id, const std::string& name) {
  return "<channel id=\"" + id + "\"><display-name>" + name + "</display-name></channel>\n";
}

std::string programme(const std::string& channelId, const std::string& start,
                      const std::string& stop, const std::string& title) {
  return "<programme channel=\"" + channelId + "\" start=\"" + start + "\" stop=\"" + stop +
         "\"><title>" + title + "</title></programme>\n";
}

std::string guide(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n" + body + "</tv>\n";
}

// Channel "News.uk" with programmes from 11:00 to 15:00 on 1 January 2025.
std::string newsChannel() {
  return channel("News.uk", "News") +
         programme("News.uk", "20250101110000 +0000", "20250101130000 +0000", "Midday news") +
         programme("News.uk", "20250101130000 +0000", "20250101140000 +0000", "Weather") +
         programme("News.uk", "20250101140000 +0000", "20250101150000 +0000", "Sport");
}

struct Cause {
  const char* name;
  std::string guide;
  std::vector<std::string> ids;
  int status;
  std::vector<std::string> text;  // parts of the text report, in order
  std::vector<std::string> json;  // parts of the JSON report
};

TEST(GuideCheck, ExplainsEachUsualCauseInTextAndJson) {
  const Cause causes[] = {
      {"the playlist's id differs from the guide's in letter case",
       guide(newsChannel()),
       {"news.UK"},
       0,
       {"channels    1 declared (0 duplicate ids), 1 stored, 0 with no kept programme",
        "programmes  3 read, 3 kept; dropped: 0 already ended", "channel     \"news.UK\"",
        "declared    no; declared ids that differ only in letter case or spaces: \"News.uk\"",
        "shown       no: the guide declares no channel with this id; ids differ in letter case"},
       {R"("id":"news.UK","declared":false,"declaredAs":null,"lookAlikes":["News.uk"])",
        R"("shown":false,"why":"the guide declares no channel with this id; ids differ)"}},
      {"the programmes name a channel id that is never declared",
       guide(newsChannel() +
             programme("Sport.uk", "20250101110000 +0000", "20250101130000 +0000", "Match") +
             programme("Sport.uk", "20250101130000 +0000", "20250101150000 +0000", "Replay") +
             programme("Film.uk", "20250101130000 +0000", "20250101150000 +0000", "Film")),
       {"Sport.uk"},
       0,
       {"programmes  6 read, 3 kept; dropped: 0 already ended, 0 stop missing, 0 stop not a time, "
        "3 channel not declared",
        "undeclared  \"Sport.uk\" 2, \"Film.uk\" 1", "channel     \"Sport.uk\"", "declared    no\n",
        "programmes  2 in the guide, 0 kept",
        "no: the guide declares no channel with this id, although 2 of its programmes name it"},
       {R"("dropped":{"ended":0,"stopNotATime":0,"channelNotDeclared":3,"notStored":0,)",
        R"("undeclaredChannels":[{"id":"Sport.uk","programmes":2},{"id":"Film.uk","programmes":1}])",
        R"("id":"Sport.uk","declared":false,"declaredAs":null,"lookAlikes":[],"programmes":2)"}},
      {"every programme has already ended",
       guide(channel("Old.uk", "Old") +
             programme("Old.uk", "20241231090000 +0000", "20241231100000 +0000", "Yesterday") +
             programme("Old.uk", "20241231100000 +0000", "20241231110000 +0000", "Also")),
       {"Old.uk"},
       1,
       {"outcome     nothing stored: no declared channel kept a programme\n",
        "channels    1 declared (0 duplicate ids), 0 stored, 1 with no kept programme",
        "programmes  2 read, 0 kept; dropped: 2 already ended",
        "ended span  2024-12-31 09:00 to 2024-12-31 11:00: every programme had ended by "
        "2025-01-01 12:00\n",
        "see them    " + kGuideTool + " --at '20241231100000 +0000' ",
        "on air now  nothing: no channel is stored\n", "declared    yes\n",
        "programmes  2 in the guide, 0 kept (2 ended, 0 stop missing or not a time)",
        "shown       no: none of its 2 programmes is kept: 2 had already ended"},
       {R"("outcome":"nothing stored")",
        R"("channels":{"declared":1,"duplicateIds":0,"stored":0,"withoutKeptProgramme":1})",
        R"("dropped":{"ended":2,"stopNotATime":0,"channelNotDeclared":0,"notStored":0,)",
        R"("keptSpan":null)",
        R"("endedSpan":{"from":"2024-12-31 09:00:00 +0000","to":"2024-12-31 11:00:00 +0000"})",
        R"("seeThen":")" + kGuideTool + " --at '20241231100000 +0000' ",
        R"("ended":2,"stopNotATime":0,"kept":0)"}},
      {"a guide that declares no channel names the ids its programmes give",
       guide(programme("A.uk", "20250101110000 +0000", "20250101130000 +0000", "One") +
             programme("A.uk", "20250101130000 +0000", "20250101140000 +0000", "Two") +
             programme("B.uk", "20250101130000 +0000", "20250101140000 +0000", "Three")),
       {"B.uk"},
       1,
       {"outcome     could not be read", "3 channel not declared",
        "undeclared  \"A.uk\" 2, \"B.uk\" 1", "shown       no: the guide was not stored"},
       {R"("channelNotDeclared":3)",
        R"("undeclaredChannels":[{"id":"A.uk","programmes":2},{"id":"B.uk","programmes":1}])"}},
      {"a stop past midnight written with the start's date, a stop missing, one programme named",
       guide(newsChannel() +
             programme("News.uk", "20241231230000 +0000", "20241231000000 +0000", "Late film") +
             "<programme channel=\"News.uk\" start=\"20250101150000 +0000\"><title>Open</title>"
             "</programme>\n" +
             programme("Stray.uk", "20250101110000 +0000", "20250101130000 +0000", "Lost")),
       {"Stray.uk"},
       0,
       {"programmes  6 read, 3 kept; dropped: 1 already ended (1 of them stop before they start: a "
        "stop past midnight written with the start's date?), 1 stop missing, 0 stop not a time, 1 "
        "channel not declared",
        "although 1 of its programmes names it\n"},
       {R"("dropped":{"ended":1,"stopNotATime":1,"channelNotDeclared":1,"notStored":0,)"
        R"("stopMissing":1,"stopBeforeStart":1})"}},
      {"the stop times carry a zone the reader cannot take",
       guide(channel("Zone.uk", "Zone") +
             programme("Zone.uk", "20250101110000 +0000", "20250101130000 CET", "One") +
             programme("Zone.uk", "20250101130000 +0000", "20250101140000 CET", "Two") +
             programme("Zone.uk", "20250101140000 +0000", "20250101150000 +0000", "Three")),
       {"Zone.uk"},
       0,
       {"programmes  3 read, 1 kept; dropped: 0 already ended, 0 stop missing, 2 stop not a time",
        "programmes  3 in the guide, 1 kept (0 ended, 2 stop missing or not a time)",
        "next        14:00-15:00  Three",
        "shown       no: fewer than two of its programmes are still to come"},
       {R"("dropped":{"ended":0,"stopNotATime":2,"channelNotDeclared":0,"notStored":0,)",
        R"("stopNotATime":2,"kept":1,"onAir":null,"next":{)", R"("shown":false)"}},
      {"a channel that shows: on air now and next",
       guide(newsChannel()),
       {"News.uk"},
       0,
       {"kept span   2025-01-01 11:00 to 2025-01-01 15:00",
        "on air now  1 of 1 stored channel (100 %)", "declared    yes\n",
        "on air      11:00-13:00  Midday news", "next        13:00-14:00  Weather",
        "shown       yes, in pages and search"},
       {R"("keptSpan":{"from":"2025-01-01 11:00:00 +0000","to":"2025-01-01 15:00:00 +0000"})",
        R"("onAirNow":{"channels":1,"of":1})", R"("title":"Midday news")",
        R"("shown":true,"why":null)"}},
      {"titles and names with controls reach the report made safe",
       guide(channel("Ctl.uk", "Two&#10;lines") +
             programme("Ctl.uk", "20250101110000 +0000", "20250101130000 +0000",
                       "Mid&#13;day&#x9b;2J&#x202e;news") +
             programme("Ctl.uk", "20250101130000 +0000", "20250101140000 +0000", "Bell&#x85;")),
       {"Ctl.uk"},
       0,
       {"on air      11:00-13:00  Mid day\uFFFD2Jnews\n", "next        13:00-14:00  Bell\uFFFD\n"},
       {R"("shown":true)"}},
  };
  TempFolder folder;
  int n = 0;
  for (const Cause& cause : causes) {
    SCOPED_TRACE(cause.name);
    const std::string path = folder.write("guide" + std::to_string(++n) + ".xml", cause.guide);
    for (bool json : {false, true}) {
      std::vector<std::string> command{"/usr/bin/env", "TZ=UTC", kGuideTool, "--at",
                                       kNow,           path,     "check"};
      command.insert(command.end(), cause.ids.begin(), cause.ids.end());
      if (json) command.push_back("--json");
      ProgramRun run = runProgram(command);
      EXPECT_EQ(run.status, cause.status) << run.err;
      if (json) {
        EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line of JSON: " << run.out;
        EXPECT_EQ(run.out.rfind("{\"guide\":", 0), 0u) << run.out;
        for (const std::string& part : cause.json) {
          EXPECT_NE(run.out.find(part), std::string::npos) << part << "\nin " << run.out;
        }
      } else {
        size_t at = 0;
        for (const std::string& part : cause.text) {
          size_t found = run.out.find(part, at);
          ASSERT_NE(found, std::string::npos) << part << "\nin\n" << run.out;
          at = found + part.size();
        }
      }
      EXPECT_EQ(run.err.rfind("start response: ", 0), 0u) << run.err;
    }
  }
}

// A guide that cannot be read: where, with its line cut to a readable width; the document's
// compression and encoding; and status 1 with the report still written.
TEST(GuideCheck, ShowsWhereAGuideFailedAndWhatItWas) {
  TempFolder folder;
  const std::string longTitle(300, 'x');
  const std::string broken = guide(channel("A", "A") + "<programme channel=\"A\" start=\"" + kNow +
                                   "\"><title>" + longTitle + "<b></title></programme>\n");
  const std::string plain = folder.write("broken.xml", broken).string();
  const std::string packed =
      folder.write("broken.xml.gz", quillmoor::testing::gzipCompress(broken)).string();
  for (const std::string& path : {plain, packed}) {
    SCOPED_TRACE(path);
    ProgramRun text = runProgram({kGuideTool, path, "check"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("outcome     could not be read: mismatched tag at line 4, column "),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("            line 4: ..." + std::string(40, 'x')), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("<b></title>"), std::string::npos) << text.out;
    const size_t excerpt = text.out.find("line 4: ");
    const size_t end = text.out.find('\n', excerpt);
    EXPECT_LE(end - excerpt, 8 + 3 + 100 + 3) << "cut to a readable width: " << text.out;

    ProgramRun json = runProgram({kGuideTool, "--json", path, "check"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find(R"("outcome":"read failed","problem":"mismatched tag at line 4)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("failure":{"line":4,"column":)"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("encoding":"UTF-8")"), std::string::npos) << json.out;
  }
  ProgramRun packedText = runProgram({kGuideTool, packed, "check"});
  EXPECT_NE(packedText.out.find("gzip-compressed, " + std::to_string(broken.size()) +
                                " bytes of XML, encoding UTF-8"),
            std::string::npos)
      << packedText.out;

  ProgramRun missing = runProgram({kGuideTool, "file:///no/such/guide.xml", "check"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("outcome     not loaded: Error: "), std::string::npos) << missing.out;
}

// An IPTV service's guide URL carries the account. The report shows it with the secrets hidden,
// while the transfer still sends them; a load that fails hides them too.
TEST(GuideCheck, HidesTheAccountInTheGuideUrlButFetchesWithIt) {
  quillmoor::testing::TestHttpServer server;
  server.serve("/xmltv.php", {.body = guide(newsChannel())});
  const std::string account = "http://alice:pw1@127.0.0.1:" + std::to_string(server.port()) +
                              "/xmltv.php?username=alice&password=Sekrit9&pw=Sekrit9";
  const std::string shown = "http://alice:***@127.0.0.1:" + std::to_string(server.port()) +
                            "/xmltv.php?username=alice&password=***&pw=***";
  ProgramRun text = runProgram({kGuideTool, "--at", kNow, account, "check"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("guide       " + shown + "\n"), std::string::npos) << text.out;
  ProgramRun json = runProgram({kGuideTool, "--at", kNow, "--json", account, "check"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"guide\":\"" + shown + "\",", 0), 0u) << json.out;
  for (const ProgramRun& run : {text, json}) {
    EXPECT_EQ((run.out + run.err).find("Sekrit9"), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find("pw1"), std::string::npos) << run.out << run.err;
  }
  const std::vector<quillmoor::testing::Request> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/xmltv.php?username=alice&password=Sekrit9&pw=Sekrit9");
  EXPECT_EQ(requests[0].header("Authorization"), "Basic YWxpY2U6cHcx");  // alice:pw1

  ProgramRun failed =
      runProgram({kGuideTool, "http://alice:pw1@127.0.0.1:9/x.xml?token=Sekrit9", "check"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("guide       http://alice:***@127.0.0.1:9/x.xml?token=***\n"),
            std::string::npos)
      << failed.out;
  ProgramRun refused = runProgram({kGuideTool, "ftp://alice:pw1@h/x.xml?token=Sekrit9", "count"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "quillmoor-guide: \"ftp://alice:***@h/x.xml?token=***\" names the ftp scheme; a guide "
            "is read "
            "from an http, https or file URL or a file's path\n");
}

// A guide on standard input is read from there, not moved over the network; when its programmes
// have all ended, the command that checks it then keeps a copy first (the input is gone).
TEST(GuideCheck, ReportsAGuideOnStandardInputAsReadFromThere) {
  const std::string old =
      guide(channel("Old.uk", "Old") +
            programme("Old.uk", "20241231090000 +0000", "20241231100000 +0000", "Yesterday"));
  ProgramRun run =
      runProgram({"/usr/bin/env", "TZ=UTC", kGuideTool, "--at", kNow, "-", "check"}, old);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find("guide       -\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("body        read from standard input\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" bytes, not compressed"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("network"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("see them    keep standard input in a file (... > guide.xml), then: " +
                         kGuideTool + " --at '20241231093000 +0000' guide.xml check\n"),
            std::string::npos)
      << run.out;
}

// The number after `"key":` in a JSON text, from `from` on; -1 when it is not there.
long long jsonNumber(const std::string& json, const std::string& key, size_t from = 0) {
  const std::string field = "\"" + key + "\":";
  const size_t at = json.find(field, from);
  if (at == std::string::npos) return -1;
  return std::stoll(json.substr(at + field.size()));
}

// At every instant around a programme's start and stop, check says what `now` and page 0 say: on
// air only strictly between start and stop, shown while two programmes are still to come.
TEST(GuideCheck, AgreesWithNowAndPagesAtEveryInstant) {
  TempFolder folder;
  const std::string path = folder.write("news.xml", guide(newsChannel())).string();
  struct Instant {
    const char* at;
    const char* onAir;  // title, or "" for nothing
    const char* next;
    bool shown;
  };
  const Instant instants[] = {
      {"20250101110000 +0000", "", "Midday news", true},  // the first start: not yet on air
      {"20250101125959 +0000", "Midday news", "Weather", true},
      {"20250101130000 +0000", "", "Weather", true},  // one ends as the next starts
      {"20250101130001 +0000", "Weather", "Sport", true},
      {"20250101135959 +0000", "Weather", "Sport", true},
      {"20250101140000 +0000", "", "Sport", false},  // only one still to come
  };
  for (const Instant& instant : instants) {
    SCOPED_TRACE(instant.at);
    ProgramRun now =
        runProgram({kGuideTool, "--at", instant.at, path, "now", "News.uk", "page", "0"});
    ASSERT_EQ(now.status, 0) << now.err;
    const std::string onAirAnswer = now.out.substr(0, now.out.find('\n'));
    const std::string page = now.out.substr(now.out.find('\n') + 1);
    ProgramRun check =
        runProgram({kGuideTool, "--at", instant.at, path, "--json", "check", "News.uk"});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("\"onAir\":" + onAirAnswer + ","), std::string::npos)
        << onAirAnswer << "\nin " << check.out;
    EXPECT_EQ(onAirAnswer == "null", std::string_view(instant.onAir).empty()) << onAirAnswer;
    if (*instant.onAir) {
      EXPECT_NE(onAirAnswer.find(std::string("\"title\":\"") + instant.onAir + "\""),
                std::string::npos);
    }
    EXPECT_NE(check.out.find(std::string("\"next\":{\"stop\"")), std::string::npos) << check.out;
    const size_t next = check.out.find("\"next\":");
    EXPECT_EQ(check.out.find(std::string("\"title\":\"") + instant.next + "\"", next),
              check.out.find("\"title\":", next))
        << check.out;
    EXPECT_EQ(page != "[]\n", instant.shown) << page;
    EXPECT_NE(check.out.find(instant.shown ? "\"shown\":true" : "\"shown\":false"),
              std::string::npos)
        << check.out;
    ProgramRun text = runProgram(
        {"/usr/bin/env", "TZ=UTC", kGuideTool, "--at", instant.at, path, "check", "News.uk"});
    EXPECT_NE(text.out.find(std::string("on air now  ") + (*instant.onAir ? "1" : "0") + " of 1"),
              std::string::npos)
        << text.out;
  }
}

// Whatever ended the load, the programmes read are those kept plus those dropped, each for a
// named reason; the outcome names what was stored, or why nothing was.
TEST(GuideCheck, DroppedReasonsAddUpToReadMinusKeptForEveryGuide) {
  TempFolder folder;
  std::string many = channel("Many.uk", "Many");
  for (int hour = 0; hour < 24; ++hour) {
    for (int minute = 0; minute < 60; ++minute) {
      char start[32];
      char stop[32];
      std::snprintf(start, sizeof start, "20250102%02d%02d00 +0000", hour, minute);
      std::snprintf(stop, sizeof stop, "20250102%02d%02d59 +0000", hour, minute);
      many += programme("Many.uk", start, stop, "A programme with a title long enough to weigh");
    }
  }
  struct Case {
    const char* name;
    std::string guide;
    std::vector<std::string> options;
    int status;
    std::string outcome;  // the JSON's
    std::string line;     // the report's outcome line, whole
    std::string dropped;  // a part of the report's programmes line
  };
  const Case cases[] = {
      {"stored, every reason",
       guide(newsChannel() + channel("Old.uk", "Old") +
             programme("Old.uk", "20241231090000 +0000", "20241231100000 +0000", "Gone") +
             programme("News.uk", "20250101150000 +0000", "tomorrow", "Unreadable") +
             programme("Else.uk", "20250101150000 +0000", "20250101160000 +0000", "Lost")),
       {},
       0,
       "stored",
       "outcome     stored",
       "6 read, 3 kept; dropped: 1 already ended, 0 stop missing, 1 stop not a time, 1 channel "
       "not declared\n"},
      {"nothing stored",
       guide(channel("Old.uk", "Old") +
             programme("Old.uk", "20241231090000 +0000", "20241231100000 +0000", "Gone")),
       {},
       1,
       "nothing stored",
       "outcome     nothing stored: no declared channel kept a programme",
       "1 read, 0 kept; dropped: 1 already ended"},
      {"no channel declared",
       guide(programme("News.uk", "20250101110000 +0000", "20250101130000 +0000", "Midday") +
             programme("News.uk", "20241231090000 +0000", "20241231100000 +0000", "Gone")),
       {},
       1,
       "read failed",
       "outcome     could not be read: the tv element has no channel child",
       "2 read, 0 kept; dropped: 1 already ended, 0 stop missing, 0 stop not a time, 1 channel "
       "not declared\n"},
      {"cannot be read part way",
       guide(newsChannel() + "<programme channel=\"News.uk\"><title>Cut</programme>\n"),
       {},
       1,
       "read failed",
       "outcome     could not be read: mismatched tag at line 7, column 41",
       "3 read, 0 kept; dropped: 0 already ended, 0 stop missing, 0 stop not a time, 0 channel "
       "not declared, 3 not stored (could not be read)\n"},
      {"over the memory budget",
       guide(many),
       {"--memory-budget", "64K"},
       1,
       "over budget",
       "outcome     over the memory budget: the guide needs more memory than the budget of 64 KiB "
       "for its records",
       "not stored (over the memory budget)\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.write("guide" + std::to_string(++n) + ".xml", c.guide).string();
    std::vector<std::string> command{"/usr/bin/env", "TZ=UTC", kGuideTool, "--at", kNow, path};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.push_back("check");
    ProgramRun text = runProgram(command);
    EXPECT_EQ(text.status, c.status) << text.err;
    EXPECT_NE(text.out.find("\n" + c.line + "\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(c.dropped), std::string::npos) << text.out;
    command.push_back("--json");
    ProgramRun json = runProgram(command);
    EXPECT_EQ(json.status, c.status) << json.err;
    EXPECT_NE(json.out.find("\"outcome\":\"" + c.outcome + "\""), std::string::npos) << json.out;
    const size_t programmes = json.out.find("\"programmes\":{");
    const long long read = jsonNumber(json.out, "read", programmes);
    const long long kept = jsonNumber(json.out, "kept", programmes);
    long long dropped = 0;
    for (const char* reason : {"ended", "stopNotATime", "channelNotDeclared", "notStored"}) {
      dropped += jsonNumber(json.out, reason, programmes);
    }
    EXPECT_GT(read, 0) << json.out;
    EXPECT_EQ(dropped, read - kept) << json.out;
    if (c.status != 0) {
      EXPECT_EQ(kept, 0) << "a guide not stored kept nothing: " << json.out;
    }
  }
}

}  // namespace
}  // namespace quillmoor::tools
