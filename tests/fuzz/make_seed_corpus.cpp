// Writes the fuzzer's seed corpus: small JPEG and text fixtures that reach every branch of the
// reader, built with the same helpers as the unit tests.

#include "catalogue_fixtures.hpp"

#include <iostream>

using namespace catalogue_fixtures;

int main(int argc, char** argv) {
  // The one argument is the output folder; any other count prints the usage line and exits with 2.
  if (argc != 2) {
    std::cerr << "usage: make_seed_corpus <folder>\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out);
  const auto put = [&](const char* name, const Bytes& bytes) { write_file(out / name, bytes); };

  // Two keyword datasets (25) beside the headline (105) and caption (120), so a keyword list holds
  // more than one entry.
  put("iptc.jpg", jpeg({app13(concat({iptc(105, "Headline"), iptc(120, "Caption"), iptc(25, "one"), iptc(25, "two")}))}));
  // An APP13 segment built by hand, where the 8BIM marker comes right before a dataset.
  put("bare-8bim.jpg", jpeg({segment(0xED, concat({bytes_of("8BIM"), iptc(105, "H")}))}));
  put("exif-le.jpg", jpeg({app1(exif({{0x010E, 2, bytes_of("Sunset over the bay")},
                                      {0x9C9B, 1, xp(u"Title")},
                                      {0x9C9F, 1, xp(u"Subject \U0001F98A")},
                                      {0x9C9E, 1, xp(u"a; b,c")}}))}));
  // Differs from exif-le.jpg in the false flag passed to exif and in its shorter tag list.
  put("exif-be.jpg", jpeg({app1(exif({{0x010E, 2, bytes_of("abc")}, {0x9C9B, 1, xp(u"BE")}}, false))}));
  put("both.jpg", jpeg({app1(exif({{0x9C9E, 1, xp(u"cat; dog")}})), app13(iptc(25, "dog")),
                        segment(0xFE, bytes_of("comment")), segment(0xE2, Bytes(40, std::byte{0}))}));
  // Two 0xFF bytes follow SOI, then a length of 4 and two payload bytes, all ahead of the APP13
  // segment.
  put("fill.jpg", concat({SOI, Bytes{std::byte{0xFF}, std::byte{0xFF}, std::byte{0}, std::byte{4}, std::byte{1},
                                     std::byte{2}},
                          app13(iptc(105, "x"))}));
  put("xmp.eps", bytes_of("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 24.0\n"
                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\"> Red fox </rdf:li></rdf:Alt></dc:title>"
                          "<dc:description><rdf:Alt><rdf:li>Fox &amp; hound</rdf:li></rdf:Alt></dc:description>\n"));
  // A creator line with no XMP block, for the creator-comment probe.
  put("corel.eps", bytes_of("%!PS-Adobe-3.0\n%%Creator: CorelDRAW\n"));
  // Larger than the reader's first read, so that reading on demand has to grow.
  put("padded.jpg", jpeg({app13(iptc(105, "before")), segment(0xE2, Bytes(16'370, std::byte{0x41})),
                          app1(exif({{0x9C9E, 1, xp(u"after; padding")}}))}));
  std::string long_text = "%!PS\n<dc:title><rdf:Alt><rdf:li>Long</rdf:li></rdf:Alt></dc:title>\n";
  // Padding to 16,383 bytes puts the two-byte é at offsets 16,383 and 16,384, so the character
  // straddles a 16 KiB boundary.
  long_text.resize(16'383, 'x');
  long_text += "\xC3\xA9 and more text after the first read";
  put("long.eps", bytes_of(long_text));
  return 0;
}
