/*
 * Turns the text form of a resource file into a ResourceFork and back, and puts Mac error codes
 * into words. To compile, each line is split into tokens; a resource line opens a pending entry,
 * and the string, hex or file lines after it add to the entry opened last. The entries move to the
 * caller's fork after the last line has passed, so a failure leaves that fork empty. A dump writes
 * each entry as lines that the compiler accepts, using hex where string lines would not give the
 * same bytes back, and puts everything else in comments. Text is UTF-8 in the text form and Mac
 * Roman in the fork.
 */
#include "RsrcText.h"

#include <algorithm>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <sstream>
#include <vector>

#include "SavedConfig.h"
#include "foundation/CoreFoundation.h"

namespace tessivane::rsrc {

using platform::ResourceEntry;
using platform::ResourceFork;

namespace {

// The type that takes string lines. Without any body it compiles to an empty list, two zero bytes,
// where other types get no bytes at all.
constexpr ResType kStringListType = FOUR_CHAR_CODE("STR#");

// Bare text, double quotes and single quotes. Keeping them apart lets a resource be named "attrs"
// without the name being taken for the keyword.
enum class TokenKind { Word, Quoted, Type };

// Quoted text is kept in two encodings because its use is not known while splitting: names and
// strings are stored in Mac Roman, but a file name must reach the file system as it was written.
struct Token {
  TokenKind kind;
  std::string text;      // words as written; quoted text in Mac Roman, escapes decoded
  std::string path;      // quoted text with its UTF-8 kept, for file names
  bool macRoman = true;  // false when a character has no Mac Roman form
};

// Gives -1 for anything that is not a hex digit, which callers test with a comparison to zero.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// UTF-8 text in Mac Roman, through the platform's strings; false for a character Mac Roman
// lacks or for text that is not UTF-8. Converted in pieces, as a Pascal string holds 255 bytes.
bool appendMacRoman(const std::string& utf8, std::string& out) {
  // Each piece is about 200 bytes, stretched past continuation bytes so that no character is cut.
  // If a two-byte character starts at byte 199, the piece ends at 201. Mac Roman needs one byte
  // per character, so a piece fits the 255 bytes. The text must hold no zero byte, where c_str()
  // would end it; the tokenizer refuses raw control characters.
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::size_t end = std::min(utf8.size(), at + 200);
    while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) ++end;
    const std::string piece = utf8.substr(at, end - at);
    CFStringRef s =
        CFStringCreateWithCString(kCFAllocatorDefault, piece.c_str(), kCFStringEncodingUTF8);
    Str255 bytes;
    // The string is null when the piece is not valid UTF-8, and the conversion fails for a
    // character without a Mac Roman form. Earlier pieces are already in the output by then, so it
    // is of no use after a false result.
    const bool ok = s && CFStringGetPascalString(s, bytes, sizeof bytes, kCFStringEncodingMacRoman);
    if (s) CFRelease(s);
    if (!ok) return false;
    out.append(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
    at = end;
  }
  return true;
}

// Splits one line into tokens; a '#' outside quotes ends the line.
bool tokenize(const std::string& line, std::vector<Token>& tokens, std::string& error) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    // The carriage return is skipped because getline leaves it in place for files with CRLF line
    // ends.
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    if (c == '#') break;
    if (c == '"' || c == '\'') {
      const char quote = c;
      Token token{quote == '"' ? TokenKind::Quoted : TokenKind::Type, {}, {}, true};
      std::string run;  // literal text since the last escape
      // Literal text is UTF-8 and needs converting, while an escape already gives the final byte,
      // so the two must not be mixed in one conversion. After a failure the text is incomplete,
      // but the path goes on growing, which lets a file name use characters that Mac Roman lacks.
      auto flush = [&] {
        token.path += run;
        if (token.macRoman && !appendMacRoman(run, token.text)) token.macRoman = false;
        run.clear();
      };
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char d = line[i];
        if (d == quote) {
          closed = true;
          ++i;
          break;
        }
        // Without the cast, bytes from 0x80 up could count as negative and be refused as control
        // characters. A raw tab is refused as well.
        if (static_cast<unsigned char>(d) < 0x20 || d == 0x7F) {
          error = "control characters in quotes are written \\xHH";
          return false;
        }
        if (d != '\\') {
          run.push_back(d);
          ++i;
          continue;
        }
        // A backslash at the very end of the line has nothing to escape; the loop ends with the
        // quote still open and reports it as unterminated.
        if (i + 1 >= line.size()) break;
        const char e = line[i + 1];
        // The text before the escape has to go out first, or the bytes would change order.
        flush();
        if (e == '\\' || e == '"' || e == '\'') {
          token.text.push_back(e);
          token.path.push_back(e);
          i += 2;
          continue;
        }
        // Exactly two digits are taken, and both must be on the line. For 8E the byte is 8 * 16 +
        // 14 = 142, and it goes unconverted into both forms.
        if (e == 'x' && i + 3 < line.size() && hexValue(line[i + 2]) >= 0 &&
            hexValue(line[i + 3]) >= 0) {
          const char byte = char(hexValue(line[i + 2]) * 16 + hexValue(line[i + 3]));
          token.text.push_back(byte);
          token.path.push_back(byte);
          i += 4;
          continue;
        }
        error = "unknown escape in quotes (use \\\\, \\\", \\' or \\xHH)";
        return false;
      }
      if (!closed) {
        error = "unterminated quote";
        return false;
      }
      flush();
      // No space is needed after the closing quote: 'STR#'128 gives a type and then a word. Empty
      // quotes still make a token, with empty text.
      tokens.push_back(std::move(token));
      continue;
    }
    // Blanks, hashes and quotes were handled above, so the word has at least one character and the
    // outer loop moves on.
    std::size_t end = i;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
           line[end] != '#' && line[end] != '"' && line[end] != '\'')
      ++end;
    tokens.push_back({TokenKind::Word, line.substr(i, end - i), {}, true});
    i = end;
  }
  return true;
}

// Reads decimal or 0x numbers with an optional minus: -0x10 gives -16. A lone "0x" is too short
// for the prefix test and fails as decimal, since the x is left over.
std::optional<long> parseNumber(const std::string& word) {
  std::string digits = word;
  bool negative = false;
  if (!digits.empty() && digits[0] == '-') {
    negative = true;
    digits.erase(0, 1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.erase(0, 2);
  }
  if (digits.empty()) return std::nullopt;
  long value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole word must be used up, so 12a is no number, and a value too large for long is refused
  // as well.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// Which kind of line gave a resource its bytes. None differs from Hex with no digits: for a string
// list the first means an empty list, the second no bytes at all.
enum class Body { None, Strings, Hex, File };

// A resource still open for more lines. Strings are collected apart from the data because their
// count comes first and is known only at the end. The line is kept for the message about a
// duplicate.
struct Pending {
  ResourceEntry entry;
  Body body = Body::None;
  std::vector<std::string> strings;
  int line = 0;
};

// A list holding just "hi" becomes 00 01 02 68 69. The casts keep the low byte, so the caller must
// ensure at most 65535 strings of at most 255 bytes each, as compileText does.
std::string stringList(const std::vector<std::string>& strings) {
  std::string data;
  data.push_back(char(strings.size() >> 8));
  data.push_back(char(strings.size()));
  for (const std::string& s : strings) {
    data.push_back(char(s.size()));
    data += s;
  }
  return data;
}

// The strings of a well-formed list: its count, then exactly that many strings, nothing after.
std::optional<std::vector<std::string>> decodeStringList(const std::string& data) {
  // Strict on purpose: a list that passes is dumped as string lines, and stringList must rebuild
  // exactly the same bytes from them. Data too short for a count is refused too, which sends an
  // empty resource to the hex form.
  if (data.size() < 2) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t count = std::size_t(p[0]) << 8 | p[1];
  std::vector<std::string> strings;
  std::size_t at = 2;
  for (std::size_t i = 0; i < count; ++i) {
    // The position is tested before the length byte there is read. For 00 05 01 78 the first
    // string fits and moves the position to 4, the end of the data, so the second of the five
    // fails.
    if (at >= data.size() || at + 1 + p[at] > data.size()) return std::nullopt;
    strings.emplace_back(data, at + 1, p[at]);
    at += 1 + std::size_t(p[at]);
  }
  if (at != data.size()) return std::nullopt;
  return strings;
}

// One Mac Roman byte as UTF-8, so that a dump reads as text.
std::string utf8Of(unsigned char macRoman) {
  // A Pascal string of length one: the length byte, then the character.
  const unsigned char pascal[2] = {1, macRoman};
  CFStringRef s =
      CFStringCreateWithPascalString(kCFAllocatorDefault, pascal, kCFStringEncodingMacRoman);
  char utf8[8] = {};
  const bool ok = s && CFStringGetCString(s, utf8, sizeof utf8, kCFStringEncodingUTF8);
  if (s) CFRelease(s);
  if (ok) return utf8;
  // If the conversion fails, the byte is written as an escape, which compiles back to the same
  // byte. Four characters and the closing zero fill the buffer.
  char esc[5];
  std::snprintf(esc, sizeof esc, "\\x%02X", macRoman);
  return esc;
}

// The reverse of what tokenize does inside quotes. Just the quote in use is escaped, so an
// apostrophe in a name stays as it is. Bytes below 0x20, and 0x7F, become \xHH because the
// tokenizer refuses them raw.
std::string quoted(const std::string& bytes, char quote) {
  std::string out(1, quote);
  for (unsigned char c : bytes) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out.push_back('\\');
      out.push_back(char(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out.push_back(char(c));
    } else if (c >= 0x80) {
      out += utf8Of(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace

bool readFile(const std::string& path, std::string& bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  bytes.clear();
  char chunk[65536];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) bytes.append(chunk, n);
  // A read of zero bytes means the end or an error, and only this tells them apart. After an error
  // the bytes read so far stay in the buffer, so callers must look at the result.
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

std::string fileError(OSErr err, bool writing) {
  struct Reason {
    OSErr err;
    const char* name;
    const char* reading;
    const char* writing;  // nil: as when reading
  };
  // A null last column means that the words for reading also serve for writing.
  static const Reason kReasons[] = {
      {eofErr, "eofErr", "empty file, not a resource file", nullptr},
      {mapReadErr, "mapReadErr", "damaged or not a resource file", nullptr},
      {fnfErr, "fnfErr", "no such file", "folder does not exist"},
      {dirNFErr, "dirNFErr", "a part of the path is not a folder", nullptr},
      {bdNamErr, "bdNamErr", "name too long", nullptr},
      {permErr, "permErr", "permission denied", nullptr},
      {wPrErr, "wPrErr", "read-only file system", nullptr},
      {wrPermErr, "wrPermErr", "opened for reading only", nullptr},
      {dskFulErr, "dskFulErr", "disk full", nullptr},
      {mFulErr, "mFulErr", "too much for one resource file", nullptr},
      {fBsyErr, "fBsyErr", "file busy", nullptr},
      {dupFNErr, "dupFNErr", "a file of that name is in the way", nullptr},
      {tmfoErr, "tmfoErr", "too many files open", nullptr},
      {memFullErr, "memFullErr", "out of memory", nullptr},
      {nsvErr, "nsvErr", "no such volume", nullptr},
      {ioErr, "ioErr", "not an ordinary file, or an input/output error", "input/output error"},
  };
  const std::string code = std::to_string(err);
  for (const Reason& r : kReasons) {
    if (r.err != err) continue;
    const char* words = writing && r.writing ? r.writing : r.reading;
    return std::string(words) + " (" + r.name + " " + code + ")";
  }
  // A code that the table lacks still appears as a number.
  return std::string(writing ? "cannot write" : "cannot read") + " (error " + code + ")";
}

std::string quotedText(const std::string& macRoman) { return quoted(macRoman, '"'); }

std::string quotedType(ResType type) {
  std::string bytes;
  // The highest byte comes first: 0x53545223 gives S, T, R and the hash. Unprintable bytes are
  // escaped by quoted.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(char(type >> shift));
  return quoted(bytes, '\'');
}

bool compileText(const std::string& text, const std::string& baseDir, ResourceFork& fork,
                 CompileError& error) {
  // Cleared before anything can fail, so old entries cannot be mistaken for the result of a failed
  // compile.
  fork = ResourceFork{};
  std::vector<Pending> resources;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Returns false so that every check can report and leave in one statement; the first error ends
  // the compile.
  auto failAt = [&](int at, std::string message) {
    error = {at, std::move(message)};
    return false;
  };

  while (std::getline(lines, line)) {
    ++number;
    std::vector<Token> tokens;
    std::string problem;
    if (!tokenize(line, tokens, problem)) return failAt(number, problem);
    // Blank and comment lines are passed over after being counted, which keeps line numbers in
    // messages equal to those in an editor.
    if (tokens.empty()) continue;
    // Checked here once for all keywords. The path of a file line is exempt, because it is used in
    // its UTF-8 form and never stored in the fork.
    for (const Token& token : tokens)
      if (token.kind != TokenKind::Word && !token.macRoman &&
          !(tokens[0].text == "file" && &token == &tokens[1]))
        return failAt(number,
                      "text in quotes that Mac Roman cannot hold (write its bytes as \\xHH)");
    if (tokens[0].kind != TokenKind::Word) return failAt(number, "a line begins with a keyword");
    const std::string& keyword = tokens[0].text;

    if (keyword == "resource") {
      Pending p;
      p.line = number;
      std::size_t t = 1;
      // The four bytes are counted after escapes and conversion, so an accented letter counts as
      // one although it takes two bytes in UTF-8.
      if (t >= tokens.size() || tokens[t].kind != TokenKind::Type || tokens[t].text.size() != 4)
        return failAt(number, "expected a four-byte type in single quotes, as 'STR#'");
      for (char c : tokens[t].text)
        p.entry.type = p.entry.type << 8 | static_cast<unsigned char>(c);
      ++t;
      const auto id = t < tokens.size() && tokens[t].kind == TokenKind::Word
                          ? parseNumber(tokens[t].text)
                          : std::nullopt;
      if (!id || *id < -32768 || *id > 32767)
        return failAt(number, "expected an ID from -32768 to 32767");
      p.entry.id = SInt16(*id);
      ++t;
      // The name is optional, and "" is a name of no characters, not the absence of one.
      if (t < tokens.size() && tokens[t].kind == TokenKind::Quoted) {
        if (tokens[t].text.size() > 255) return failAt(number, "a name holds at most 255 bytes");
        p.entry.hasName = true;
        p.entry.name = tokens[t].text;
        ++t;
      }
      if (t < tokens.size() && tokens[t].kind == TokenKind::Word && tokens[t].text == "attrs") {
        const auto attrs = t + 1 < tokens.size() && tokens[t + 1].kind == TokenKind::Word
                               ? parseNumber(tokens[t + 1].text)
                               : std::nullopt;
        if (!attrs || *attrs < 0 || *attrs > 255)
          return failAt(number, "attrs takes a number from 0 to 255");
        p.entry.attributes = UInt8(*attrs);
        t += 2;
      }
      if (t != tokens.size())
        return failAt(number, "unexpected '" + tokens[t].text + "' after the resource");
      // Type and ID together identify a resource, so the same ID under another type is accepted.
      for (const Pending& other : resources)
        if (other.entry.type == p.entry.type && other.entry.id == p.entry.id)
          return failAt(number, "resource " + quotedType(p.entry.type) + " " +
                                    std::to_string(p.entry.id) + " appears already on line " +
                                    std::to_string(other.line));
      resources.push_back(std::move(p));
      continue;
    }

    if (keyword != "string" && keyword != "hex" && keyword != "file")
      return failAt(number, "unknown keyword '" + keyword + "' (resource, string, hex, file)");
    if (resources.empty()) return failAt(number, "'" + keyword + "' before any resource");
    // Body lines belong to the resource opened last. The reference stays valid because nothing is
    // added to the list while such a line is handled.
    Pending& p = resources.back();
    const Body kind = keyword == "string" ? Body::Strings
                      : keyword == "hex"  ? Body::Hex
                                          : Body::File;
    // String and hex lines may repeat and add up; a file line may appear once and not beside
    // others.
    if (p.body != Body::None && (p.body != kind || kind == Body::File))
      return failAt(number, "a resource takes its bytes from one kind of line only");
    p.body = kind;

    if (kind == Body::Strings) {
      if (p.entry.type != kStringListType)
        return failAt(number, "'string' lines belong to 'STR#' resources");
      if (tokens.size() != 2 || tokens[1].kind != TokenKind::Quoted)
        return failAt(number, "expected: string \"text\"");
      // The length has to fit the single byte that stringList writes before each string.
      if (tokens[1].text.size() > 255) return failAt(number, "a string holds at most 255 bytes");
      if (p.strings.size() == 0xFFFF)
        return failAt(number, "a string list holds at most 65535 strings");
      p.strings.push_back(tokens[1].text);
    } else if (kind == Body::Hex) {
      // Groups are joined before pairing, so spaces may fall anywhere, but each line needs an even
      // number of digits. A bare hex line adds nothing and still marks the body as hex, which is
      // how a string list of zero bytes is written.
      std::string digits;
      for (std::size_t t = 1; t < tokens.size(); ++t) {
        if (tokens[t].kind != TokenKind::Word) return failAt(number, "hex takes hex digits only");
        digits += tokens[t].text;
      }
      if (digits.size() % 2) return failAt(number, "hex digits come in pairs");
      for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
        if (hi < 0 || lo < 0)
          return failAt(number, "not a hex digit in '" + digits.substr(i, 2) + "'");
        p.entry.data.push_back(char(hi * 16 + lo));
      }
    } else {
      if (tokens.size() != 2 || tokens[1].kind != TokenKind::Quoted)
        return failAt(number, "expected: file \"path\"");
      std::string path = tokens[1].path;
      // Relative names are taken from the base folder: blob.bin with base /data becomes
      // /data/blob.bin. Absolute names, and those with no base given, stay as they are.
      if (!path.empty() && path[0] != '/' && !baseDir.empty()) path = baseDir + "/" + path;
      if (!readFile(path, p.entry.data)) return failAt(number, "cannot read file '" + path + "'");
    }
  }

  for (Pending& p : resources) {
    // The count is final now. A string list given as hex or file lines keeps those bytes
    // untouched, even when they form no valid list.
    if (p.entry.type == kStringListType && (p.body == Body::Strings || p.body == Body::None))
      p.entry.data = stringList(p.strings);
    fork.entries.push_back(std::move(p.entry));
  }
  return true;
}

std::string dumpText(const ResourceFork& fork) {
  std::string out;
  // Written as a comment because the text form has no keyword for it, so compiling the dump does
  // not bring this value back.
  if (fork.fileAttributes) {
    char line[48];
    std::snprintf(line, sizeof line, "# file attributes 0x%04X\n", fork.fileAttributes);
    out += line;
  }
  for (const ResourceEntry& e : fork.entries) {
    out += "resource ";
    out += quotedType(e.type);
    out += ' ';
    out += std::to_string(e.id);
    if (e.hasName) {
      out += ' ';
      out += quoted(e.name, '"');
    }
    if (e.attributes) {
      char attrs[16];
      std::snprintf(attrs, sizeof attrs, " attrs 0x%02X", e.attributes);
      out += attrs;
    }
    out += "  # ";
    out += std::to_string(e.data.size());
    out += e.data.size() == 1 ? " byte" : " bytes";
    if (e.type == kSavedConfigType && e.id == kSavedConfigID) {
      // Bytes that are not recognised as a saved configuration give no text, and the entry goes on
      // to the general form below. Otherwise the words added first continue the comment already
      // open on the resource line.
      if (auto fields = savedConfigText(e.data)) {
        out += ", the plug-in's saved configuration\n";
        out += *fields;
        continue;
      }
    }
    out += '\n';
    if (e.type == kStringListType) {
      if (auto strings = decodeStringList(e.data)) {
        for (const std::string& s : *strings) {
          out += "  string ";
          out += quoted(s, '"');
          out += '\n';
        }
        continue;
      }
      // Shown as bytes, so that the dump still compiles back to the same resource.
      out += "  # not a well-formed string list\n";
      // Without this line the compiler would see no body and make an empty list of two bytes where
      // there were none.
      if (e.data.empty()) out += "  hex\n";
    }
    // Lines of 32 bytes in groups of four. An entry of another type with no bytes gets no hex
    // line, and its resource line alone compiles back to empty data.
    for (std::size_t at = 0; at < e.data.size(); at += 32) {
      out += "  hex";
      for (std::size_t i = at; i < e.data.size() && i < at + 32; ++i) {
        if ((i - at) % 4 == 0) out += ' ';
        char pair[3];
        // The cast keeps a byte such as 0xAB from being widened as a negative number, which would
        // print more than two digits and be cut short by the buffer.
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(e.data[i]));
        out += pair;
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace tessivane::rsrc
