// The installer signature check against installers signed at run time by a certificate
// authority the tests make themselves: what is accepted, every way a file is refused, and the
// trailer the signing script writes.

#include "updater/installer_signature.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <optional>

namespace tovrin::updater {

// Failure messages name the reason instead of showing its bytes.
void PrintTo(SignatureRefusal refusal, std::ostream* out) {
  // kNames is indexed by the enumerator's value, so its order must follow SignatureRefusal's
  // declaration order.
  constexpr const char* kNames[] = {
      "unreadable", "changeable_by_others", "no_trailer",           "bad_length",     "malformed",
      "untrusted",  "not_intact",           "not_for_code_signing", "other_publisher"};
  *out << kNames[static_cast<int>(refusal)];
}

namespace {

using testing::read_file;
using testing::ScratchFolder;
using testing::Signer;
using testing::test_trust;
using testing::TestAuthority;
using testing::write_file;
namespace fs = std::filesystem;

// The payload starts like a shell script, is over 5000 bytes long and ends in non-text bytes
// including 0xff, so it is signed and checked as binary.
const std::string kPayload =
    "#!/bin/sh\necho installing\nexit 0\n" + std::string(5000, '#') + "\n\x01\x02\xff binary tail";

// Writes length as 8 big-endian bytes, filling from index 7 down. For example, 600 becomes 00 00
// 00 00 00 00 02 58.
std::string length_bytes(std::uint64_t length) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, length >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(length & 0xFF);
  return out;
}

// The trailer built by hand from the format's description, for signatures the script would
// not make.
std::string with_trailer(const std::string& payload, const std::string& der) {
  // Layout: payload, DER signature, 8-byte length of the signature, then the magic.
  return payload + der + length_bytes(der.size()) + std::string(kSignatureTrailerMagic);
}

// What the signing script made of `payload` for `signer`, as bytes.
std::string signed_by(const Signer& signer, const std::string& payload = kPayload) {
  // EXPECT rather than ASSERT, because the helper must return bytes. A failed signing shows up
  // both here and in the check that follows.
  ScratchFolder work;
  write_file(work / "in", payload);
  EXPECT_TRUE(TestAuthority::get().sign(work / "in", work / "out", signer));
  return read_file(work / "out");
}

// A DER CMS signature over `payload` made with the openssl program directly.
std::string openssl_signature(const std::string& payload, const std::vector<std::string>& options) {
  // Without -nodetach, openssl cms -sign makes a detached signature. The options add signers or
  // other flags.
  ScratchFolder work;
  write_file(work / "in", payload);
  std::vector<std::string> argv = {
      "/usr/bin/openssl",     "cms", "-sign", "-binary", "-outform", "DER", "-in", (work / "in").string(), "-out",
      (work / "sig").string()};
  argv.insert(argv.end(), options.begin(), options.end());
  EXPECT_EQ(testing::run_program(argv), 0);
  return read_file(work / "sig");
}

std::vector<std::string> signer_options(const Signer& signer) {
  return {"-signer", signer.certificate.string(), "-inkey", signer.key.string()};
}

// With the 16-byte magic, the fixed part is the 24 bytes at the end. The 8 length bytes before the
// magic are read big-endian, and that many bytes before them are returned.
std::string signature_part(const std::string& signed_file) {
  const std::size_t fixed = 8 + kSignatureTrailerMagic.size();
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < 8; ++i)
    length = (length << 8) | static_cast<unsigned char>(signed_file[signed_file.size() - fixed + i]);
  return signed_file.substr(signed_file.size() - fixed - length, length);
}

// Only the length field changes. The signature bytes and the magic stay where they were.
std::string with_length(std::string signed_file, std::uint64_t length) {
  const std::size_t at = signed_file.size() - 8 - kSignatureTrailerMagic.size();
  signed_file.replace(at, 8, length_bytes(length));
  return signed_file;
}

struct ByteCase {
  const char* name;
  // Built when the test runs, so signing happens at test time for each case.
  std::function<std::string()> bytes;
  std::optional<SignatureRefusal> refusal;  // none: accepted
};

void PrintTo(const ByteCase& c, std::ostream* out) { *out << c.name; }

class InstallerBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(InstallerBytes, AreAcceptedOrRefusedForTheirReason) {
  ScratchFolder folder;
  const fs::path installer = folder / "Tovrin_Update_Setup.exe";
  // The file gets the real installer name in a fresh folder, so only its bytes decide the outcome.
  write_file(installer, GetParam().bytes());
  const auto checked = check_installer_signature(installer, test_trust());
  if (!GetParam().refusal) {
    EXPECT_TRUE(checked.has_value()) << "refused: " << ::testing::PrintToString(checked.error());
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *GetParam().refusal);
  }
}

const TestAuthority& ca() { return TestAuthority::get(); }

INSTANTIATE_TEST_SUITE_P(
    Signatures, InstallerBytes,
    ::testing::Values(
        ByteCase{"signed_by_the_publisher", [] { return signed_by(ca().publisher); }, std::nullopt},
        ByteCase{"signed_through_an_intermediate", [] { return signed_by(ca().via_intermediate); }, std::nullopt},
        ByteCase{"certificate_without_extended_usage", [] { return signed_by(ca().without_usage); }, std::nullopt},
        ByteCase{"empty_payload", [] { return signed_by(ca().publisher, ""); }, std::nullopt},
        ByteCase{"untrusted_signer", [] { return signed_by(ca().untrusted); }, SignatureRefusal::untrusted},
        ByteCase{"intermediate_not_included",
                 [] {
                   // With the intermediate certificate removed from the signer's chain, the check
                   // cannot reach the test root, and the signature is untrusted.
                   auto signer = ca().via_intermediate;
                   signer.chain.clear();
                   return signed_by(signer);
                 },
                 SignatureRefusal::untrusted},
        ByteCase{"other_publisher", [] { return signed_by(ca().other_publisher); }, SignatureRefusal::other_publisher},
        ByteCase{"web_server_certificate", [] { return signed_by(ca().web_server); },
                 SignatureRefusal::not_for_code_signing},
        ByteCase{"payload_byte_changed",
                 [] {
                   auto bytes = signed_by(ca().publisher);
                   // Offset 20 lies inside the payload, so the signature no longer matches the
                   // content.
                   bytes[20] ^= 0x01;
                   return bytes;
                 },
                 SignatureRefusal::not_intact},
        ByteCase{"payload_of_another_file",
                 [] {
                   // A valid signature for kPayload is attached to a different payload. The
                   // trailer is well formed, but the content does not match.
                   const auto signature = signature_part(signed_by(ca().publisher));
                   return with_trailer(kPayload + "extra", signature);
                 },
                 SignatureRefusal::not_intact},
        ByteCase{"unsigned", [] { return kPayload; }, SignatureRefusal::no_trailer},
        ByteCase{"shorter_than_a_trailer", [] { return std::string("TOVRIN-CMS-SIG-1"); },
                 SignatureRefusal::no_trailer},
        ByteCase{"empty_file", [] { return std::string(); }, SignatureRefusal::no_trailer},
        ByteCase{"truncated_magic",
                 [] {
                   auto bytes = signed_by(ca().publisher);
                   // With the last byte dropped, the file no longer ends in the magic.
                   bytes.pop_back();
                   return bytes;
                 },
                 SignatureRefusal::no_trailer},
        ByteCase{"cut_inside_the_signature",
                 [] {
                   const auto bytes = signed_by(ca().publisher);
                   // Cutting 40 bytes into the signature also removes the length and the magic.
                   return bytes.substr(0, bytes.size() - 8 - kSignatureTrailerMagic.size() - 40);
                 },
                 SignatureRefusal::no_trailer},
        ByteCase{"signature_bytes_missing_at_the_front",
                 [] {
                   auto bytes = signed_by(ca().publisher);
                   const auto signature = signature_part(bytes);
                   // The first 10 signature bytes are removed while the length still counts them.
                   // The window starts 10 bytes into the payload and is not a valid signature.
                   bytes.erase(bytes.size() - 8 - kSignatureTrailerMagic.size() - signature.size(), 10);
                   return bytes;
                 },
                 SignatureRefusal::malformed},
        ByteCase{"length_zero", [] { return with_length(signed_by(ca().publisher), 0); }, SignatureRefusal::bad_length},
        ByteCase{"length_past_the_start_of_the_file",
                 [] {
                   const auto bytes = signed_by(ca().publisher);
                   // One byte more than everything before the length field reaches past the start
                   // of the file.
                   return with_length(bytes, bytes.size() - 8 - kSignatureTrailerMagic.size() + 1);
                 },
                 SignatureRefusal::bad_length},
        ByteCase{"length_of_the_whole_payload_and_signature",
                 [] {
                   const auto bytes = signed_by(ca().publisher);
                   // This length fits within the file, so it passes the bounds check. The window
                   // is then payload plus signature, starting "#!/bin/sh", which does not parse.
                   return with_length(bytes, bytes.size() - 8 - kSignatureTrailerMagic.size());
                 },
                 SignatureRefusal::malformed},
        ByteCase{"length_above_the_largest_signature",
                 [] {
                   // A payload of 3 << 20 = 3,145,728 bytes, with the length set one above
                   // kLongestSignatureBytes.
                   return with_length(signed_by(ca().publisher, std::string(3 << 20, 'p')), kLongestSignatureBytes + 1);
                 },
                 SignatureRefusal::bad_length},
        ByteCase{"length_all_ones", [] { return with_length(signed_by(ca().publisher), ~std::uint64_t{0}); },
                 SignatureRefusal::bad_length},
        ByteCase{"length_one_too_long",
                 [] {
                   const auto bytes = signed_by(ca().publisher);
                   // One byte too long or too short moves the window's start by one byte, and the
                   // DER no longer parses.
                   return with_length(bytes, signature_part(bytes).size() + 1);
                 },
                 SignatureRefusal::malformed},
        ByteCase{"length_one_too_short",
                 [] {
                   const auto bytes = signed_by(ca().publisher);
                   return with_length(bytes, signature_part(bytes).size() - 1);
                 },
                 SignatureRefusal::malformed},
        ByteCase{"signature_is_not_der", [] { return with_trailer(kPayload, std::string(600, '\x30')); },
                 SignatureRefusal::malformed},
        ByteCase{"signature_carries_its_own_content",
                 [] {
                   auto options = signer_options(ca().publisher);
                   // An attached signature that carries its own copy of the content is refused;
                   // only detached signatures are accepted.
                   options.push_back("-nodetach");
                   return with_trailer(kPayload, openssl_signature(kPayload, options));
                 },
                 SignatureRefusal::malformed},
        ByteCase{"two_signers",
                 [] {
                   auto options = signer_options(ca().publisher);
                   const auto second = signer_options(ca().other_publisher);
                   // One signature with two signers is refused as malformed.
                   options.insert(options.end(), second.begin(), second.end());
                   return with_trailer(kPayload, openssl_signature(kPayload, options));
                 },
                 SignatureRefusal::malformed},
        ByteCase{"trailer_made_by_hand",
                 [] { return with_trailer(kPayload, openssl_signature(kPayload, signer_options(ca().publisher))); },
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- who else could change the checked file -------------------------------------------------

class SignedInstaller : public ::testing::Test {
 protected:
  void SetUp() override { write_file(installer_, signed_by(TestAuthority::get().publisher)); }
  // nullopt means accepted; otherwise the reason for the refusal.
  std::optional<SignatureRefusal> refusal(const fs::path& path) const {
    const auto checked = check_installer_signature(path, test_trust());
    return checked ? std::nullopt : std::optional(checked.error());
  }
  ScratchFolder folder_;
  fs::path installer_ = folder_ / "Tovrin_Update_Setup.exe";
};

TEST_F(SignedInstaller, IsAcceptedOnlyWhenNoOneElseCanChangeIt) {
  ASSERT_EQ(refusal(installer_), std::nullopt);
  // Group write, other write, and both are each refused.
  for (const mode_t mode : {0620, 0602, 0666}) {
    ::chmod(installer_.c_str(), mode);
    EXPECT_EQ(refusal(installer_), SignatureRefusal::changeable_by_others) << std::oct << mode;
  }
  ::chmod(installer_.c_str(), 0755);
  EXPECT_EQ(refusal(installer_), std::nullopt);

  const fs::path link = folder_ / "link.exe";
  // The symlink is refused even though its target passes the check.
  fs::create_symlink(installer_, link);
  EXPECT_EQ(refusal(link), SignatureRefusal::changeable_by_others);
}

TEST_F(SignedInstaller, InAFolderOthersCanWriteOnlyWhenItIsSticky) {
  ::chmod(folder_.path().c_str(), 0777);
  EXPECT_EQ(refusal(installer_), SignatureRefusal::changeable_by_others);
  ::chmod(folder_.path().c_str(), 01777);
  EXPECT_EQ(refusal(installer_), std::nullopt);
}

TEST_F(SignedInstaller, OfAnotherUserOrInAnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uid_t kNobody = 65534;
  // The check runs as root, so a file owned by nobody is someone else's. The same holds for a
  // folder owned by nobody. Once both belong to root again, the file is accepted.
  ASSERT_EQ(::chown(installer_.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(refusal(installer_), SignatureRefusal::changeable_by_others);
  ASSERT_EQ(::chown(installer_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(folder_.path().c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(refusal(installer_), SignatureRefusal::changeable_by_others);
  ASSERT_EQ(::chown(folder_.path().c_str(), 0, 0), 0);
  EXPECT_EQ(refusal(installer_), std::nullopt);
}

// Opening a FIFO for reading would wait for a writer that never comes. It must be refused along
// with a folder and a missing file, all as unreadable.
TEST_F(SignedInstaller, SomethingOtherThanAFileIsRefusedWithoutWaiting) {
  const fs::path pipe = folder_ / "pipe.exe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(refusal(pipe), SignatureRefusal::unreadable);
  fs::create_directory(folder_ / "folder.exe");
  EXPECT_EQ(refusal(folder_ / "folder.exe"), SignatureRefusal::unreadable);
  EXPECT_EQ(refusal(folder_ / "missing.exe"), SignatureRefusal::unreadable);
}

struct TrustCase {
  const char* name;
  std::function<InstallerTrust()> trust;
  std::optional<SignatureRefusal> refusal;
};

void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }

class TrustSettings : public SignedInstaller, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustSettings, DecideWhoseSignatureCounts) {
  const auto checked = check_installer_signature(installer_, GetParam().trust());
  if (!GetParam().refusal) {
    EXPECT_TRUE(checked.has_value()) << "refused: " << ::testing::PrintToString(checked.error());
  } else {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), *GetParam().refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Signatures, TrustSettings,
                         ::testing::Values(TrustCase{"test_root_added_to_the_system_store",
                                                     [] {
                                                       auto trust = test_trust();
                                                       // The test CA file together with the system store
                                                       // still trusts the test root.
                                                       trust.use_system_trust_store = true;
                                                       return trust;
                                                     },
                                                     std::nullopt},
                                           TrustCase{"system_store_alone",
                                                     [] {
                                                       // Neither the system store alone nor no trust at all
                                                       // knows the test root.
                                                       return InstallerTrust{testing::kTestPublisher, "", true};
                                                     },
                                                     SignatureRefusal::untrusted},
                                           TrustCase{"nothing_trusted",
                                                     [] {
                                                       return InstallerTrust{testing::kTestPublisher, "", false};
                                                     },
                                                     SignatureRefusal::untrusted},
                                           TrustCase{"missing_ca_file",
                                                     [] {
                                                       auto trust = test_trust();
                                                       // A CA file that does not exist counts as no extra
                                                       // trust, giving untrusted rather than an error of
                                                       // its own.
                                                       trust.extra_ca_file += ".missing";
                                                       return trust;
                                                     },
                                                     SignatureRefusal::untrusted},
                                           TrustCase{"publisher_differs_in_case",
                                                     [] {
                                                       auto trust = test_trust();
                                                       // The publisher name is compared exactly: a
                                                       // different case or a shorter prefix is another
                                                       // publisher.
                                                       trust.expected_publisher = "tovrin test publisher";
                                                       return trust;
                                                     },
                                                     SignatureRefusal::other_publisher},
                                           TrustCase{"publisher_is_a_prefix",
                                                     [] {
                                                       auto trust = test_trust();
                                                       trust.expected_publisher = "Tovrin Test";
                                                       return trust;
                                                     },
                                                     SignatureRefusal::other_publisher}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedInstaller, RefusalTextNamesTheFullPath) {
  // verify_installer_signature turns any refusal into a text that names the full path.
  EXPECT_TRUE(verify_installer_signature(installer_, test_trust()).has_value());
  const fs::path unsigned_file = folder_ / "O'Neil's setup.exe";
  write_file(unsigned_file, kPayload);
  const auto refused = verify_installer_signature(unsigned_file, test_trust());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "Installer signature is not valid or not from the expected publisher: " + unsigned_file.string());
  // The refused file is left untouched.
  EXPECT_EQ(read_file(unsigned_file), kPayload) << "the file is left in place";
}

TEST_F(SignedInstaller, BuildTrustRefusesTheTestPublisher) {
  // The test root is in no build's trust, and its publisher is not the build's.
  const auto refused = verify_installer_signature(installer_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), signature_refused_text(installer_));
  EXPECT_NE(build_installer_trust().expected_publisher, "");
}

// ---- the signing script -------------------------------------------------------------------------

TEST(SigningScript, AppendsADetachedSignatureItsLengthAndTheMagic) {
  ScratchFolder work;
  write_file(work / "in", kPayload);
  ::chmod((work / "in").c_str(), 0751);
  ASSERT_TRUE(TestAuthority::get().sign(work / "in", work / "out", TestAuthority::get().publisher));
  const std::string out = read_file(work / "out");
  // 24 bytes is the 8-byte length plus the 16-byte magic.
  ASSERT_GT(out.size(), kPayload.size() + 24);
  EXPECT_EQ(out.substr(0, kPayload.size()), kPayload);
  EXPECT_EQ(out.substr(out.size() - 16), "TOVRIN-CMS-SIG-1");
  const std::string signature = signature_part(out);
  // The output is exactly payload, signature and the 24 fixed bytes, with nothing else in between.
  EXPECT_EQ(kPayload.size() + signature.size() + 24, out.size());

  // The openssl program itself agrees that the signature covers exactly the input.
  write_file(work / "sig.der", signature);
  // -purpose any keeps openssl from refusing the certificate over its usage, so the check only
  // covers the signature and the content.
  EXPECT_EQ(testing::run_program({"/usr/bin/openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in",
                                  (work / "sig.der").string(), "-content", (work / "in").string(), "-CAfile",
                                  TestAuthority::get().ca_file.string(), "-purpose", "any", "-out",
                                  (work / "verified").string()}),
            0);
  EXPECT_EQ(read_file(work / "verified"), kPayload);

  struct stat info {};
  ASSERT_EQ(::stat((work / "out").c_str(), &info), 0);
  // The signed file keeps the input's permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0751u);
}

TEST(SigningScript, RefusesAnInstallerThatIsSignedAlready) {
  ScratchFolder work;
  write_file(work / "in", signed_by(TestAuthority::get().publisher));
  // A file that already ends in a trailer is not signed again, and no output is created.
  EXPECT_FALSE(TestAuthority::get().sign(work / "in", work / "out", TestAuthority::get().publisher));
  EXPECT_FALSE(fs::exists(work / "out"));
}

TEST(SigningScript, SignsInPlace) {
  ScratchFolder work;
  write_file(work / "setup", kPayload);
  // Input and output are the same path. The result must pass the check.
  ASSERT_TRUE(TestAuthority::get().sign(work / "setup", work / "setup", TestAuthority::get().publisher));
  EXPECT_TRUE(check_installer_signature(work / "setup", test_trust()).has_value());
  // Any temporary file made during in-place signing must be gone when the script finishes.
  for (const auto& entry : fs::directory_iterator(work.path())) {
    EXPECT_EQ(entry.path().filename(), "setup") << "nothing else is left behind";
  }
}

}  // namespace
}  // namespace tovrin::updater
