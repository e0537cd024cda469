// Turns on files: a call that wants a file another call holds waits until that turn ends, and
// no longer; a file is one file however its name is spelt, also before it exists.

#include "platform/file_turns.hpp"

#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace tovrin::platform {
namespace {

using namespace std::chrono_literals;
using testing_support::ScratchFolder;
using testing_support::write_file;

// Long enough for a waiter that is free to go in to have gone in on a busy machine; a waiter
// that is still out after it is held up by a turn.
constexpr auto kLetIn = 30s;
// How long a waiter that must stay out is watched; it could only go in by mistake meanwhile.
constexpr auto kStaysOut = 300ms;

// A call on a thread of its own: takes its turn on `path` and holds it until it is let go.
// A call still kept out when the test ends is left behind, so that a faulty turn table fails
// the test instead of hanging it.
class Call {
 public:
  explicit Call(const std::string& path) : state_(std::make_shared<State>()), in_(state_->in.get_future()) {
    std::thread([state = state_, path] {
      const FileTurn turn = wait_for_turn_on_file(path);
      state->in.set_value();
      state->let_go.get_future().wait();
    }).detach();
  }
  ~Call() { let_go(); }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool in_within(std::chrono::milliseconds within) { return in_.wait_for(within) == std::future_status::ready; }
  void let_go() {
    if (!let_go_) return;
    state_->let_go.set_value();
    let_go_ = false;
  }

 private:
  struct State {
    std::promise<void> in, let_go;
  };
  std::shared_ptr<State> state_;
  std::future<void> in_;
  bool let_go_ = true;
};

TEST(FileTurns, EndingATurnLetsInTheWaiterOfThatFileWhileAnotherFileIsStillHeld) {
  ScratchFolder folder;
  const std::string x = (folder / "x.jpg").string(), y = (folder / "y.jpg").string();
  write_file(x, "X");
  write_file(y, "Y");
  Call holds_x(x), holds_y(y);
  ASSERT_TRUE(holds_x.in_within(kLetIn));
  ASSERT_TRUE(holds_y.in_within(kLetIn)) << "a turn on x kept y out";
  Call wants_x(x), wants_y(y);
  EXPECT_FALSE(wants_x.in_within(kStaysOut)) << "in while x is held";

  holds_x.let_go();
  EXPECT_TRUE(wants_x.in_within(kLetIn)) << "x's waiter is kept out by the turn on y";
  EXPECT_FALSE(wants_y.in_within(kStaysOut)) << "y's waiter got in when x's turn ended";

  holds_y.let_go();
  EXPECT_TRUE(wants_y.in_within(kLetIn));
}

struct SpellingCase {
  const char* label;
  std::string held, wanted;
  bool same_file;
};

void PrintTo(const SpellingCase& c, std::ostream* os) { *os << c.label; }

class FileNotMadeYet : public ::testing::TestWithParam<SpellingCase> {};

// Neither file exists yet (a write that makes it, a rename to it), so only the names can tell:
// a folder that ignores letter case takes the two spellings as one file.
TEST_P(FileNotMadeYet, SpellingsOfOneNameTakeTurnsOtherNamesDoNot) {
  ScratchFolder folder;
  Call holds((folder / GetParam().held).string());
  ASSERT_TRUE(holds.in_within(kLetIn));
  Call wants((folder / GetParam().wanted).string());
  if (GetParam().same_file) {
    EXPECT_FALSE(wants.in_within(kStaysOut)) << "in while the other spelling is held";
    holds.let_go();
  }
  EXPECT_TRUE(wants.in_within(kLetIn));
}

INSTANTIATE_TEST_SUITE_P(
    Names, FileNotMadeYet,
    ::testing::Values(SpellingCase{"LetterCase", "Photo.JPG", "photo.jpg", true},
                      SpellingCase{"CyrillicCase", "ЛИСА.jpg", "лиса.jpg", true},
                      SpellingCase{"ComposedAndDecomposedAccent", "caf\u00e9.jpg", "cafe\u0301.jpg", true},
                      SpellingCase{"SameSpelling", "photo.jpg", "photo.jpg", true},
                      SpellingCase{"AnotherName", "photo.jpg", "photo2.jpg", false},
                      SpellingCase{"AnotherExtension", "photo.jpg", "photo.jpeg", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovrin::platform
