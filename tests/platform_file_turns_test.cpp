// Turns on files: a call that wants a file another call holds waits until that turn ends, and
// no longer; a file is one file however its name is spelt, also before it exists.

#include "platform/file_turns.hpp"

#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// Taking free turns never waits: with one of the files held elsewhere it takes none of them;
// with all free it takes all, two names of one file included, and holds them until they end.
struct FreeTurnsCase {
  const char* label;
  const char* held;  // held by another call first, or none
  std::vector<std::string> wanted;
  std::optional<std::size_t> busy;  // the index answered, or none: all taken
};

void PrintTo(const FreeTurnsCase& c, std::ostream* os) { *os << c.label; }

class FreeTurns : public ::testing::TestWithParam<FreeTurnsCase> {};

TEST_P(FreeTurns, AllOrNoneWithoutWaiting) {
  const FreeTurnsCase& c = GetParam();
  ScratchFolder folder;
  for (const char* name : {"x.jpg", "y.jpg", "z.jpg"}) write_file((folder / name).string(), name);
  std::optional<Call> holder;
  if (c.held) {
    holder.emplace((folder / c.held).string());
    ASSERT_TRUE(holder->in_within(kLetIn));
  }
  std::vector<std::string> wanted;
  for (const auto& name : c.wanted) wanted.push_back((folder / name).string());

  auto turns = take_free_turns_on_files(wanted);

  if (c.busy) {
    ASSERT_FALSE(turns.has_value());
    EXPECT_EQ(turns.error(), *c.busy);
    // None was taken: a call on each of the other files goes straight in.
    for (std::size_t index = 0; index < wanted.size(); ++index) {
      if (index == *c.busy) continue;
      Call other(wanted[index]);
      EXPECT_TRUE(other.in_within(kLetIn)) << c.wanted[index] << " was taken";
    }
    return;
  }
  ASSERT_TRUE(turns.has_value()) << "file " << turns.error() << " counted as held";
  Call waiter(wanted.front());
  EXPECT_FALSE(waiter.in_within(kStaysOut)) << "in while the turns are held";
  turns->clear();
  EXPECT_TRUE(waiter.in_within(kLetIn));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, FreeTurns,
    ::testing::Values(FreeTurnsCase{"AllFree", nullptr, {"x.jpg", "y.jpg", "z.jpg"}, std::nullopt},
                      FreeTurnsCase{"OneNamedTwice", nullptr, {"x.jpg", "y.jpg", "x.jpg"}, std::nullopt},
                      FreeTurnsCase{"TwoSpellingsOfAFileNotMadeYet", nullptr, {"new.JPG", "new.jpg"}, std::nullopt},
                      FreeTurnsCase{"AnotherFileHeld", "z.jpg", {"x.jpg", "y.jpg"}, std::nullopt},
                      FreeTurnsCase{"LastHeld", "z.jpg", {"x.jpg", "y.jpg", "z.jpg"}, 2},
                      FreeTurnsCase{"OtherSpellingHeld", "Y.JPG", {"x.jpg", "y.jpg"}, 1}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace tovrin::platform
