/*
 * Builds an XMP packet of escaped Dublin Core title, description and subject keywords, then
 * appends it after the last byte of an existing file. build_xmp_packet assembles the text from
 * xmp_escape and xmp_keyword_item. append_xmp_packet hands the text to platform::append_to_file
 * and turns that call's failure stage into a read or write message naming shown_path.
 */
#include "embedding/xmp_packet.hpp"

#include "platform/atomic_file.hpp"

namespace tovrin::commands {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kDublinCoreNamespace = "http://purl.org/dc/elements/1.1/";

}  // namespace

// Only element text is escaped here, never attribute values, so quotes pass through unchanged;
// "a<b & c" becomes "a&lt;b &amp; c", and the reserve is a lower bound that escaping may outgrow.
std::string xmp_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string xmp_keyword_item(std::string_view keyword) {
  // The leading line feed puts each keyword on its own line inside the Bag; an empty keyword list
  // leaves "<rdf:Bag></rdf:Bag>" with nothing between.
  return "\n     <rdf:li>" + xmp_escape(keyword) + "</rdf:li>";
}

std::string build_xmp_packet(std::string_view title, std::string_view description,
                             const std::vector<std::string>& keywords) {
  std::string items;
  for (const auto& keyword : keywords) items += xmp_keyword_item(keyword);

  std::string packet;
  // The 512 bytes cover the fixed markup; the sizes added are the unescaped ones, so heavy
  // escaping can still reallocate.
  packet.reserve(512 + title.size() + description.size() + items.size());
  packet.append("<?xpacket begin=\"").append(kByteOrderMark).append("\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n");
  packet.append("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n");
  packet.append("<rdf:RDF xmlns:rdf=\"").append(kRdfNamespace).append("\">\n");
  packet.append("<rdf:Description rdf:about=\"\" xmlns:dc=\"").append(kDublinCoreNamespace).append("\">\n");
  packet.append("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">")
      .append(xmp_escape(title))
      .append("</rdf:li></rdf:Alt></dc:title>\n");
  packet.append("<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">")
      .append(xmp_escape(description))
      .append("</rdf:li></rdf:Alt></dc:description>\n");
  packet.append("<dc:subject><rdf:Bag>").append(items).append("</rdf:Bag></dc:subject>\n");
  packet.append("</rdf:Description>\n");
  packet.append("</rdf:RDF>\n");
  packet.append("</x:xmpmeta>\n");
  // end="w" marks the packet as writable in place by XMP tools.
  packet.append("<?xpacket end=\"w\"?>\n");
  return packet;
}

std::expected<void, std::string> append_xmp_packet(const std::string& file, const std::string& shown_path,
                                                   const std::string& title, const std::string& description,
                                                   const std::vector<std::string>& keywords) {
  const std::string packet = build_xmp_packet(title, description, keywords);
  // The file is streamed through, never read into memory: it may be gigabytes long.
  if (auto appended = platform::append_to_file(file, packet); !appended) {
    // Failures while resolving, opening or copying the source are the read stage; failures while
    // creating, writing or renaming the new copy are the write stage.
    const char* what = appended.error().stage == platform::AppendStage::read ? "Failed to read " : "Failed to write metadata to ";
    return std::unexpected(what + shown_path + ": " + appended.error().text);
  }
  return {};
}

std::expected<void, std::string> append_xmp_packet(const std::string& path, const std::string& title,
                                                   const std::string& description,
                                                   const std::vector<std::string>& keywords) {
  return append_xmp_packet(path, path, title, description, keywords);
}

}  // namespace tovrin::commands
