// The bundled console as a person meets it: the assembled application in
// this process under Xvfb and a private session bus, its page's fields filled
// and its buttons pressed through the page itself (and through key presses
// delivered to the web view), with a headless Chromium answering as the peer.
// Everything runs inside one network namespace with only loopback (see
// CMakeLists.txt).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/carrier/end_to_end/page_carrier.h"

namespace telvo::app {
namespace {

using testing::BrowserPeer;
using testing::event_pumping;
using testing::Json;
using testing::Page;
using testing::pump;

// The page's own controls, found by id.
constexpr const char* kConsoleHelpers = R"JS(
window.ui = {
  el: (id) => document.getElementById(id),
  // Sets a field as typing would, so the page's input handlers run.
  fill(id, value) { const e = ui.el(id); e.value = value; e.dispatchEvent(new Event('input', {bubbles: true})); },
  // Presses a button; false (and nothing happens) when it is disabled.
  press(id) { const b = ui.el(id); if (b.disabled) return false; b.click(); return true; },
  log: () => ui.el('log').textContent,
  disabled: (ids) => ids.filter((id) => ui.el(id).disabled),
};
return true;
)JS";

const std::vector<std::string> kCarrierControls = {"copy-offer", "apply-answer", "add-candidates",
                                                   "send",       "refresh-path", "close"};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    auto running = testing::start_application();
    ASSERT_TRUE(running) << running.error();
    app_ = std::move(running->app);
    view_ = running->view;
    page_ = std::move(running->page);
    ASSERT_EQ(run(kConsoleHelpers), true);
  }

  Json run(const std::string& body, int seconds = 30) { return page_->run(body, seconds); }
  std::string text(const std::string& expression) {
    const Json value = run("return String(" + expression + ");");
    return value.is_string() ? value.get<std::string>() : value.dump();
  }
  bool press(const std::string& id) { return run("return ui.press(" + Json(id).dump() + ");") == true; }
  void fill(const std::string& id, const std::string& value) {
    ASSERT_EQ(run("ui.fill(" + Json(id).dump() + ", " + Json(value).dump() + ");"), nullptr);
  }
  // Polls a page expression until it is true.
  bool until(const std::string& condition, int seconds = 20) {
    const gint64 end = g_get_monotonic_time() + gint64{seconds} * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < end) {
      if (run("return Boolean(" + condition + ");") == true) return true;
      pump(20);
    }
    return false;
  }
  Json disabled(const std::vector<std::string>& ids) { return run("return ui.disabled(" + Json(ids).dump() + ");"); }

  // One key press and release delivered to the web view as the keyboard
  // would, so the page sees trusted key events (focus moves, buttons fire).
  void key(guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
    GtkWidget* widget = GTK_WIDGET(view_);
    gtk_widget_grab_focus(widget);
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(window));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.state = modifiers;
      event->key.keyval = keyval;
      if (count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
      }
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_widget_event(widget, event);
      gdk_event_free(event);
    }
    g_free(keys);
    pump(50);
  }
  std::string focused() { return text("document.activeElement?.id || document.activeElement?.tagName"); }

  // Gives the window the size asked for and waits until the page has it.
  bool resize(int width, int height) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_));
    gtk_window_resize(GTK_WINDOW(top), width, height);
    return until("innerWidth === " + std::to_string(width) + " && innerHeight <= " + std::to_string(height));
  }

  std::unique_ptr<desktop::App> app_;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<Page> page_;
};

// The text that `describeData` logs for a text message on a lane.
std::string logged_data(const std::string& lane, const std::string& message) {
  return lane + ": " + std::to_string(message.size()) + " bytes " + Json(message).dump();
}

TEST_F(Console, ConnectsToChromiumSendsOnEveryLaneAndShowsTheClosedCarrier) {
  if (const std::string missing = telvo::testing::browser_missing(); !missing.empty()) GTEST_SKIP() << missing;
  BrowserPeer peer;
  ASSERT_EQ(peer.error(), "");

  // An empty server box means a direct connection, and says so.
  fill("ice", "");
  EXPECT_TRUE(text("ui.el('ice-meaning').value").find("direct connection") != std::string::npos)
      << text("ui.el('ice-meaning').value");
  EXPECT_EQ(disabled(kCarrierControls).size(), kCarrierControls.size());
  ASSERT_TRUE(press("open"));
  ASSERT_TRUE(until("ui.el('offer').value.startsWith('v=0')"));
  const std::string id = text("ui.el('carrier-id').value");
  EXPECT_TRUE(until("!ui.el('copy-offer').disabled")) << "no Copy offer";
  EXPECT_EQ(text("ui.el('local-note').textContent"), "Carrier " + id + " is open.");

  // "Copy offer" puts the offer on the desktop's clipboard; the peer gets it
  // from there, as a person would paste it.
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "", 0);
  ASSERT_TRUE(press("copy-offer"));
  std::string offer;
  for (int i = 0; i < 200 && offer.empty(); ++i) {
    pump(20);
    if (gchar* copied = gtk_clipboard_wait_for_text(clipboard)) {
      offer = copied;
      g_free(copied);
    }
  }
  ASSERT_EQ(offer, text("ui.el('offer').value"));
  const auto mid_at = offer.find("a=mid:");
  ASSERT_NE(mid_at, std::string::npos);
  const std::string mid = offer.substr(mid_at + 6, offer.find_first_of("\r\n", mid_at) - mid_at - 6);

  ASSERT_TRUE(peer.create(Json::array(), "all"));
  std::vector<int> lanes;
  for (const auto& lane : telvo::testing::carrier_lanes()) {
    auto ref = peer.add_channel(lane);
    ASSERT_TRUE(ref) << ref.error();
    lanes.push_back(*ref);
  }
  auto answer = peer.answer(offer);
  ASSERT_TRUE(answer) << answer.error();
  fill("answer", *answer);
  ASSERT_TRUE(press("apply-answer"));
  ASSERT_TRUE(until("ui.log().includes('answer applied')")) << text("ui.log()");

  // Candidates both ways until every lane is open on both sides. The first
  // paste carries a line that cannot be a candidate: the console keeps it
  // back and says why.
  std::set<std::string> given;
  bool garbage_checked = false;
  int browser_open = 0;
  const gint64 end = g_get_monotonic_time() + 30 * G_USEC_PER_SEC;
  while (!(browser_open == 5 && text("ui.el('state').value") == "open")) {
    ASSERT_LT(g_get_monotonic_time(), end) << "state " << text("ui.el('state').value") << ", Chromium lanes open "
                                           << browser_open << "\n" << text("ui.log()");
    const Json local = run("return ui.el('local-candidates').value.split('\\n').filter((l) => l !== '');");
    for (const Json& line : local) {
      std::string candidate = line.get<std::string>();
      if (!given.insert(candidate).second) continue;
      if (candidate.starts_with("a=")) candidate.erase(0, 2);
      EXPECT_TRUE(peer.add_candidate(candidate, mid)) << candidate;
    }
    std::string pasted;
    int count = 0;
    for (const Json& c : peer.take_events("candidate")) {
      if (!c.contains("candidate") || c["candidate"] == "") continue;
      pasted += "a=" + c["candidate"].get<std::string>() + "\n";
      ++count;
    }
    if (count > 0 && !garbage_checked) {
      fill("candidates", "candidate:garbage\n" + pasted);
      ASSERT_TRUE(press("add-candidates"));
      const std::string problem = "line 1 not handed in: missing component-id: candidate:garbage";
      EXPECT_TRUE(until("ui.el('candidate-problems').textContent === " + Json(problem).dump()))
          << text("ui.el('candidate-problems').textContent");
      EXPECT_TRUE(until("ui.log().includes('handed in " + std::to_string(count) + " remote candidate(s)')"));
      EXPECT_TRUE(until("ui.log().includes(" + Json(problem).dump() + ")"));
      EXPECT_EQ(text("ui.el('candidates').value"), "candidate:garbage");
      garbage_checked = true;
    } else if (count > 0) {
      fill("candidates", pasted);
      ASSERT_TRUE(press("add-candidates"));
      EXPECT_TRUE(until("ui.el('candidates').value === ''"));
    }
    browser_open += static_cast<int>(peer.take_events("open").size());
    pump(20);
  }
  EXPECT_TRUE(garbage_checked);
  EXPECT_TRUE(until("ui.log().includes('all lanes open')"));

  // A text on each lane reaches Chromium; its reply shows in the log.
  const std::vector<std::string> labels = {"ctl", "in", "mv", "vid", "file"};
  for (size_t lane = 0; lane < labels.size(); ++lane) {
    const std::string message = "hello on " + labels[lane];
    ASSERT_EQ(run("ui.el('lane').value = '" + std::to_string(lane) + "';"), nullptr);
    fill("message", message);
    ASSERT_TRUE(press("send"));
    auto got = event_pumping(peer, "message", lanes[lane]);
    ASSERT_TRUE(got) << labels[lane];
    const auto bytes = BrowserPeer::message_bytes(*got);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), message);
    EXPECT_TRUE(until("ui.el('message').value === ''")) << "the sent text stays in the field";
    const std::string reply = "reply on " + labels[lane];
    ASSERT_TRUE(peer.send_text(lanes[lane], reply));
    EXPECT_TRUE(until("ui.log().includes(" + Json(logged_data(labels[lane], reply)).dump() + ")"))
        << labels[lane] << "\n" << text("ui.log()");
  }

  // Refresh shows the path the carrier took.
  const gint64 path_end = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (text("ui.el('path').value") != "direct" && g_get_monotonic_time() < path_end) {
    ASSERT_TRUE(press("refresh-path"));
    pump(100);
  }
  EXPECT_EQ(text("ui.el('path').value"), "direct");

  // Close: Chromium's lanes close, and nothing of the old carrier stays usable.
  ASSERT_TRUE(press("close"));
  for (int ref : lanes) EXPECT_TRUE(event_pumping(peer, "close", ref)) << "lane ref " << ref;
  EXPECT_TRUE(until("ui.log().includes('carrier " + id + " closed')"));
  EXPECT_EQ(text("ui.el('state').value"), "closed");
  EXPECT_EQ(text("ui.el('carrier-id').value"), id + " (closed)");
  EXPECT_EQ(text("ui.el('path').value"), "none");
  for (const char* field : {"offer", "local-candidates", "answer", "candidates"}) {
    EXPECT_EQ(text("ui.el('" + std::string(field) + "').value"), "") << field;
  }
  EXPECT_EQ(text("ui.el('offer').placeholder"), "carrier " + id + " is closed");
  for (const char* note : {"local-note", "remote-note"}) {
    EXPECT_TRUE(text("ui.el('" + std::string(note) + "').textContent").starts_with("Carrier " + id + " is closed"))
        << note;
  }
  EXPECT_EQ(disabled(kCarrierControls).size(), kCarrierControls.size()) << disabled(kCarrierControls).dump();
  EXPECT_EQ(disabled({"open"}), Json::array());
  // The carrier is gone from the application too.
  EXPECT_EQ(page_->invoke("carrier_offer", {{"id", std::stoul(id)}}), Json({{"error", "closed"}}));
}

TEST_F(Console, UsableAtTheSmallestWindowAndFromTheKeyboard) {
  ASSERT_TRUE(resize(360, 480)) << text("innerWidth + 'x' + innerHeight");
  // Nothing sticks out sideways.
  EXPECT_EQ(run("return [...document.querySelectorAll('button, textarea, input, select, output, .log')]"
                ".filter((e) => e.getBoundingClientRect().right > innerWidth + 0.5).map((e) => e.id);"),
            Json::array());
  EXPECT_EQ(run("return document.documentElement.scrollWidth <= innerWidth;"), true);

  // Tab walks the controls in reading order, skipping those that need an
  // open carrier.
  ASSERT_EQ(run("ui.el('take-link').focus();"), nullptr);
  std::vector<std::string> order = {focused()};
  for (int i = 0; i < 11; ++i) {
    key(GDK_KEY_Tab);
    order.push_back(focused());
  }
  const std::vector<std::string> expected = {"take-link", "ice",     "relay-only", "open", "offer",    "local-candidates",
                                             "answer",    "candidates", "lane",    "message", "clear-log", "log"};
  EXPECT_EQ(order, expected);

  // The log follows new lines only while it is scrolled to its end, and never
  // moves the page.
  ASSERT_EQ(run("scrollTo(0, 40);"), nullptr);
  const Json page_y = run("return scrollY;");
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(press("take-link"));
  ASSERT_TRUE(until("ui.el('log').childElementCount >= 30"));
  const std::string log = "ui.el('log')";
  EXPECT_EQ(run("return " + log + ".scrollHeight > " + log + ".clientHeight;"), true);
  EXPECT_EQ(run("return " + log + ".scrollTop + " + log + ".clientHeight >= " + log + ".scrollHeight - 4;"), true);
  EXPECT_EQ(run("return scrollY;"), page_y);
  ASSERT_EQ(run(log + ".scrollTop = 0;"), nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(press("take-link"));
  ASSERT_TRUE(until("ui.el('log').childElementCount >= 35"));
  EXPECT_EQ(run("return " + log + ".scrollTop;"), 0);
  EXPECT_EQ(run("return scrollY;"), page_y);

  // Enter on a focused button presses it: open a carrier (the focus moves on
  // to the next thing to do), then close it.
  ASSERT_EQ(run("ui.el('open').focus();"), nullptr);
  key(GDK_KEY_Return);
  ASSERT_TRUE(until("ui.el('offer').value.startsWith('v=0')"));
  EXPECT_TRUE(until("document.activeElement === ui.el('copy-offer')")) << focused();
  const std::string id = text("ui.el('carrier-id').value");
  ASSERT_EQ(run("ui.el('close').focus();"), nullptr);
  key(GDK_KEY_Return);
  EXPECT_TRUE(until("ui.el('carrier-id').value === " + Json(id + " (closed)").dump())) << text("ui.el('carrier-id').value");
  EXPECT_TRUE(until("document.activeElement === ui.el('open')")) << focused();
  ASSERT_EQ(run("ui.el('clear-log').focus();"), nullptr);
  key(GDK_KEY_Return);
  EXPECT_TRUE(until("ui.el('log').childElementCount === 0"));
}

}  // namespace
}  // namespace telvo::app
