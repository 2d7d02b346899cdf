// The real service, the game-server simulator with a simulated anti-cheat
// client, and the day's pages opened in headless Chromium: every picture
// decodes, and a player whose name is markup sees it shown as text, with
// nothing of it run.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/report.h"
#include "testutil/child_process.h"
#include "testutil/fake_env.h"

namespace deriredi {
namespace {

using testing::ChildProcess;
using testing::FreeTcpPort;
using testing::ReadTextFile;
using testing::ScopedTempDir;
using testing::WriteTextFile;

// One limit serves every wait in the test: the simulator's port, the search for a stored
// screenshot, each process exit and the browser run.
constexpr int kTimeoutMs = 60000;
// The player's name is markup, so a page that emitted it unescaped would gain an img element with
// an onerror handler, and the checks for 'index-scripted 0' and 'scripted 0' would fail.
const char kHostileName[] = "<img src=x onerror=alert(1)>";

// Loads the day's index, follows each of its links into the gallery, waits
// for the pictures and writes what it found into the page, which Chromium
// then prints.
const char kCheckPage[] = R"(<!doctype html><body><pre id="out">pending</pre><script>
function load(src) {
  return new Promise(done => {
    const frame = document.createElement('iframe');
    frame.onload = () => done(frame);
    frame.src = src;
    document.body.appendChild(frame);
  });
}
function settled(img) {
  return img.complete ? Promise.resolve() : new Promise(done => { img.addEventListener('load', done); img.addEventListener('error', done); });
}
(async () => {
  const out = [];
  const index = await load('index.htm');
  const links = [...index.contentDocument.querySelectorAll('a')];
  out.push('links ' + links.length);
  out.push('index-scripted ' + index.contentDocument.querySelectorAll('[onerror],script,img').length);
  for (const link of links) {
    out.push('linktext ' + link.textContent);
    const gallery = await load(link.getAttribute('href'));
    const doc = gallery.contentDocument;
    const images = [...doc.images];
    await Promise.all(images.map(settled));
    out.push('images ' + images.length + ' decoded ' + images.filter(i => i.naturalWidth > 0).length);
    out.push('scripted ' + doc.querySelectorAll('[onerror],script').length);
    for (const image of images) out.push('alt ' + image.alt);
  }
  document.getElementById('out').textContent = out.join('\n');
})();
</script></body>)";

// Takes the first of the two usual install paths that exists; an empty result makes the test skip.
std::string ChromiumPath() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(path)) return path;
  }
  return "";
}

// Turns the entities that --dump-dom writes inside the pre back into plain text. &amp; comes last,
// so "&amp;lt;" ends as "&lt;" and is not unescaped twice.
std::string Unescape(std::string text) {
  const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    // The next search starts one past the replaced text, so a freshly made '&' never starts a new
    // entity: "&amp;amp;" becomes "&amp;".
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), plain);
    }
  }
  return text;
}

// The lines the check page wrote, or empty when Chromium printed no page.
std::vector<std::string> RunCheckPage(const std::string& chromium, const std::string& page, const std::string& profile) {
  ChildProcess::Options options;
  options.args = {"--headless",          "--no-sandbox",       "--disable-gpu",
                  "--disable-quic",      "--no-first-run",     "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
                  "--allow-file-access-from-files", "--virtual-time-budget=20000", "--dump-dom",
                  "file://" + page};
  options.stdin_from_null = true;
  ChildProcess browser(chromium, options);
  browser.Wait(kTimeoutMs);
  std::string dom;
  for (const std::string& line : browser.Lines()) dom += line + "\n";
  std::smatch found;
  // The lazy match stops at the first closing pre; no match means Chromium printed no page, and
  // the function returns empty.
  if (!std::regex_search(dom, found, std::regex(R"(<pre id="out">([\s\S]*?)</pre>)"))) return {};
  std::vector<std::string> lines;
  std::string text = Unescape(found[1]);
  // Splits at LF and keeps a final piece without LF; an empty text yields no lines.
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

TEST(GalleryBrowserTest, PicturesDecodeAndAMarkupNameStaysText) {
  const std::string chromium = ChromiumPath();
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed";
  ScopedTempDir dir;
  const int qv_port = FreeTcpPort();

  // WON ID 4711 is not "0" and the address is not empty, so KeepPlayer watches this player and it
  // gets a gallery.
  WriteTextFile(dir.File("scenario.txt"), std::string("at 0 join \"") + kHostileName +
                                              "\" 4711 198.51.100.7:27005 3 client=honest\n");
  ChildProcess::Options sim_options;
  // Port 0 lets the simulator pick its own port, which WaitForSimulatorPort reads back; 0 from it
  // means the simulator never came up.
  sim_options.args = {"--port", "0", "--password", "secret", "--scenario", dir.File("scenario.txt"),
                      "--report-interval", "1", "--quiet"};
  sim_options.stdin_from_null = true;
  ChildProcess sim(DERIREDI_TOOL_GAMESIM, sim_options);
  const int sim_port = testing::WaitForSimulatorPort(sim, kTimeoutMs);
  ASSERT_NE(sim_port, 0);

  WriteTextFile(dir.File("DERiredi.ini"), "[Network]\nHLHost=127.0.0.1\nHLPort=" + std::to_string(sim_port) +
                                              "\nRCONPass=secret\nQVIP=127.0.0.1\nQVPort=" +
                                              std::to_string(qv_port) + "\n[AntiCheat]\nACMode=1\n");
  ChildProcess::Options options;
  options.working_directory = dir.path();
  options.environment = {{"LC_ALL", "C"}};
  ChildProcess service(DERIREDI_BIN, options);

  // The first report is answered NOP, the second PIC: wait for its picture.
  std::string day;
  // ReadLine(200) is both the pause and the drain of the service's output. A day directory counts
  // once it holds index.htm and its log mentions a screenshot.
  for (int waited = 0; waited < kTimeoutMs && day.empty(); waited += 200) {
    service.ReadLine(200);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      const std::string index = entry.path().string() + "/index.htm";
      if (entry.is_directory() && std::filesystem::exists(index) &&
          ReadTextFile(entry.path().string() + "/" + kLogFileName).find("Screenshot") != std::string::npos) {
        day = entry.path().string();
      }
    }
  }
  ASSERT_FALSE(day.empty()) << "no screenshot was stored";
  // The service quits on "quit" from stdin and must exit with 0. The simulator is then stopped
  // with SIGINT.
  service.WriteLine("quit");
  EXPECT_EQ(service.Wait(kTimeoutMs), 0);
  sim.Signal(SIGINT);
  sim.Wait(kTimeoutMs);

  // The check page goes into the day's directory so its relative 'index.htm' link resolves.
  WriteTextFile(day + "/check.html", kCheckPage);
  const std::vector<std::string> lines = RunCheckPage(chromium, day + "/check.html", dir.File("profile"));
  ASSERT_FALSE(lines.empty()) << "Chromium printed no page";
  // One link gives exactly five fixed lines (links, index-scripted, linktext, images, scripted);
  // the alt lines follow from index 5 on.
  ASSERT_GE(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "links 1");
  EXPECT_EQ(lines[1], "index-scripted 0");
  // The link text holds the name verbatim, so it was rendered as text and not parsed as an
  // element.
  EXPECT_NE(lines[2].find(kHostileName), std::string::npos) << lines[2];
  std::smatch counts;
  ASSERT_TRUE(std::regex_match(lines[3], counts, std::regex(R"(images (\d+) decoded (\d+))"))) << lines[3];
  EXPECT_GE(std::stoi(counts[1]), 1);
  // Each picture settled with a nonzero naturalWidth, so it decoded.
  EXPECT_EQ(counts[1], counts[2]) << "every picture decodes";
  EXPECT_EQ(lines[4], "scripted 0");
  for (size_t i = 5; i < lines.size(); ++i) EXPECT_NE(lines[i].find(kHostileName), std::string::npos) << lines[i];
}

}  // namespace
}  // namespace deriredi
