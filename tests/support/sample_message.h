// Sample messages for tests and benchmarks, in the shapes real mail has: header fields,
// a plain or HTML text (or both as alternatives) in a charset, attachments in a
// multipart/mixed body. A test names what it is about and takes the rest from here:
//
//   const std::string text = torvane_test::SampleMessage()
//                                .From("Carol <carol@example.com>")
//                                .Subject("second")
//                                .Body("See the file.\n")
//                                .Attach({.FileName = "data.bin"})
//                                .Text();
//
// Text() has LF line ends (as a maildir file), CrLfText() CR LF (as on the wire, without
// the POP3 dot-stuffing; tests/support/wire_form.h adds that), Lines() the lines alone.
// Plain C++.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace torvane_test {

// One attachment: its data as it stands in the message (lines ending with "\n").
struct SampleAttachment {
  std::string FileName = "data.bin";
  std::string ContentType = "application/octet-stream";
  std::string Data = "AAECAwQFBgcICQ==\n";
  std::string TransferEncoding = "base64";  // no Content-Transfer-Encoding when empty
  bool NameInContentType = true;            // Content-Type: ...; name="FileName"
  bool EncodedFileName = false;             // filename*=utf-8''FileName (FileName percent-encoded)
};

class SampleMessage {
 public:
  // Header fields, in the order given; the MIME fields follow them.
  SampleMessage& Header(const std::string& name, const std::string& value) {
    headers_.push_back(name + ": " + value);
    return *this;
  }
  SampleMessage& From(const std::string& value) { return Header("From", value); }
  SampleMessage& To(const std::string& value) { return Header("To", value); }
  SampleMessage& Subject(const std::string& value) { return Header("Subject", value); }
  SampleMessage& MessageId(const std::string& value) { return Header("Message-ID", value); }
  SampleMessage& Date(const std::string& value) { return Header("Date", value); }

  // The plain text (lines ending with "\n").
  SampleMessage& Body(std::string text) {
    body_ = std::move(text);
    return *this;
  }
  // An HTML text: the message's text alone, or beside a plain Body as its alternative.
  SampleMessage& Html(std::string html) {
    html_ = std::move(html);
    return *this;
  }
  // The charset of the texts ("charset=" on their Content-Type) and how they are encoded.
  SampleMessage& Charset(std::string charset, std::string transfer_encoding = {}) {
    charset_ = std::move(charset);
    text_encoding_ = std::move(transfer_encoding);
    return *this;
  }
  SampleMessage& Attach(SampleAttachment attachment) {
    attachments_.push_back(std::move(attachment));
    return *this;
  }
  // Whether the multipart body has a text part before its attachments (it has by default).
  SampleMessage& WithoutTextPart() {
    text_part_ = false;
    return *this;
  }
  SampleMessage& Boundary(std::string boundary) {
    boundary_ = std::move(boundary);
    return *this;
  }
  // Text between the multipart header and the first boundary, which readers skip.
  SampleMessage& Preamble(std::string text) {
    preamble_ = std::move(text);
    return *this;
  }

  std::string Text() const { return Build(false); }
  std::string CrLfText() const { return CrLf(Text()); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string text = Text();
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  // The text up to where the data of the last attachment begins: for a server that goes on
  // sending that data without end.
  std::string OpenText() const { return Build(true); }
  std::string OpenCrLfText() const { return CrLf(OpenText()); }

 private:
  static std::string CrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
    return out;
  }

  std::string TextType(const std::string& subtype) const {
    std::string line = "Content-Type: text/" + subtype;
    if (!charset_.empty()) line += "; charset=\"" + charset_ + "\"";
    line += "\n";
    if (!text_encoding_.empty()) line += "Content-Transfer-Encoding: " + text_encoding_ + "\n";
    return line;
  }

  // The Content-Type (and encoding) lines, an empty line and the text, for the texts given.
  std::string TextEntity() const {
    if (html_.empty()) return TextType("plain") + "\n" + body_;
    if (body_.empty()) return TextType("html") + "\n" + html_;
    const std::string alternative = "alt-" + boundary_;
    return "Content-Type: multipart/alternative; boundary=\"" + alternative + "\"\n\n--" +
           alternative + "\n" + TextType("plain") + "\n" + body_ + "--" + alternative + "\n" +
           TextType("html") + "\n" + html_ + "--" + alternative + "--\n";
  }

  std::string Build(bool open) const {
    std::string text;
    for (const std::string& line : headers_) text += line + "\n";
    if (attachments_.empty()) {
      // A plain text without charset needs no MIME fields.
      if (!html_.empty() || !charset_.empty() || !text_encoding_.empty()) {
        text += "MIME-Version: 1.0\n" + TextEntity();
      } else {
        text += "\n" + body_;
      }
      return text;
    }
    text += "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary_ + "\"\n\n" +
            preamble_;
    if (text_part_) text += "--" + boundary_ + "\n" + TextEntity();
    for (std::size_t k = 0; k < attachments_.size(); ++k) {
      const SampleAttachment& a = attachments_[k];
      text += "--" + boundary_ + "\nContent-Type: " + a.ContentType;
      if (a.NameInContentType) text += "; name=\"" + a.FileName + "\"";
      text += "\n";
      if (!a.TransferEncoding.empty()) {
        text += "Content-Transfer-Encoding: " + a.TransferEncoding + "\n";
      }
      text += a.EncodedFileName
                  ? "Content-Disposition: attachment; filename*=utf-8''" + a.FileName + "\n\n"
                  : "Content-Disposition: attachment; filename=\"" + a.FileName + "\"\n\n";
      if (open && k + 1 == attachments_.size()) return text;
      text += a.Data;
    }
    return text + "--" + boundary_ + "--\n";
  }

  std::vector<std::string> headers_;
  std::string body_;
  std::string html_;
  std::string charset_;
  std::string text_encoding_;
  std::vector<SampleAttachment> attachments_;
  bool text_part_ = true;
  std::string boundary_ = "XYZ";
  std::string preamble_;
};

// `count` messages of about `size` octets each, numbered from `first`: header fields and
// lines of plain text, for the benchmarks that fetch a large mailbox.
inline std::vector<std::string> GeneratedMessages(int count, int size, int first = 0) {
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int k = first; k < first + count; ++k) {
    std::string text = SampleMessage()
                           .From("Sender <sender@bench.test>")
                           .To("user@bench.test")
                           .Subject("Message " + std::to_string(k))
                           .MessageId("<m" + std::to_string(k) + "@bench.test>")
                           .Date("Mon, 7 Dec 2026 10:30:00 +0000")
                           .Text();
    while (static_cast<int>(text.size()) < size) {
      text += "Line of message " + std::to_string(k) + " " + std::string(60, 'x') + "\n";
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

// What a mailbox on a real server holds in the tests that fetch from one: a plain note from
// Alice to Bob, and a message from Carol with a text and an attachment.
inline std::vector<std::string> TwoSampleMessages() {
  return {SampleMessage()
              .From("Alice <alice@example.com>")
              .To("bob@example.com")
              .Subject("first")
              .Header("Message-Id", "<one@example.com>")
              .Body("Hello Bob.\n")
              .Text(),
          SampleMessage()
              .From("Carol <carol@example.com>")
              .To("bob@example.com")
              .Subject("second")
              .Header("Message-Id", "<two@example.com>")
              .Body("See the file.\n")
              .Attach({.FileName = "data.bin"})
              .Text()};
}

}  // namespace torvane_test
