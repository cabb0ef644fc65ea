// HTTP transfer: what a download decides without the network. The WinINet
// side (http_win.h) gathers the facts of one transfer and asks these.
#pragma once

#include <cstdint>
#include <string>

namespace net {

// How one transfer ended; the error text says it in words.
enum class DownloadStatus {
  Ok,         // every byte received (the destination, when given, is complete)
  Failed,     // no connection, a failed read, a short body, a server error
  ErrorPage,  // the server said the file is not there (404): the error text
              // is the "404 File Not Found" message
  Aborted,    // the abort flag ended it
};

// A URL without a scheme ("host/path") gets "http://" in front; any URL
// with one ("http://", "https://", ...) stays as it is.
std::string WithScheme(const std::string& url);

// A source that is a folder, not a web address: a drive path (its second
// character is ":") or a network path (it begins with "\\").
bool IsFolderSource(const std::string& source);

// The name a transfer shows: the last element of the URL's path, with "/"
// read as "\\" ("http://h/dl/setup.exe" gives "setup.exe").
std::string DownloadDisplayName(const std::string& url);

// The host and the path of a URL for a request made piece by piece: any
// "http://" removed, the host the text before the first "/", the path the
// text after it (both empty without a "/").
void SplitHostPath(const std::string& url, std::string* host, std::string* path);

// The parts of an http:// or https:// URL for a request made piece by
// piece (a URL without a scheme is http): the host, the port (the one given
// after the host, else 80 or 443) and the object ("/" and the rest, "/" when
// there is none). False for any other scheme, an empty host or a port that
// is not a number from 1 to 65535.
struct UrlParts {
  bool secure = false;
  std::string host;
  uint16_t port = 80;
  std::string object = "/";
};
bool SplitUrl(const std::string& url, UrlParts* out);

// The header of a size query made with GET where a server refuses HEAD: the
// first byte only. Its answer's Content-Range names the whole length.
constexpr char kFirstByteRange[] = "Range: bytes=0-0\r\n";
// Whether a HEAD answer's status means the server does not take HEAD.
bool HeadRefused(unsigned status);

// The error text of a transfer that brought more than it may: "<display
// name> --- The server sent more than the <limit> bytes expected; the
// download was stopped."
std::string TooLargeText(const std::string& displayName, uint64_t limit);

// The work file a transfer writes before it is complete: destination + "."
// + N, N = (announced length + Last-Modified stamp) mod 2^32, unsigned.
std::string WorkFileName(const std::string& destination, uint32_t length, uint32_t lastModified);
// Whether a file name in the destination's folder is a work file of that
// destination: the destination's name (ignoring case), ".", and decimal
// digits only. Only these are removed before a transfer: "MyApp" must not
// take "MyApp.exe" or "MyApp.dll" with it.
bool IsWorkFileOf(const std::string& destinationName, const std::string& fileName);

// Continuing a broken transfer. A work file of `have` bytes left by an
// earlier attempt is continued only when the file on the server is still
// the one it was cut from: the length and the Last-Modified text of the
// plain answer name the work file, and the ranged answer must be exactly the
// missing tail of that same file. Anything else starts over from byte 0.

// Whether a work file of `have` bytes is worth a ranged request: some but
// not all of a known length is there, and the server names the file's date
// (without one nothing tells an unchanged file from a new one of the same
// length).
bool ResumeWorthTrying(uint64_t have, uint32_t length, const std::string& lastModified);
// The request header that asks for everything from byte `from` on.
std::string RangeHeader(uint64_t from);
// A Content-Range value "bytes <first>-<last>/<total>" (the unit in any
// case, decimal numbers that fit 64 bits, first <= last < total); false for
// anything else, "*" totals and unsatisfied-range forms included.
bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total);
// What a ranged request received.
struct RangedAnswer {
  unsigned status = 0;          // the HTTP status
  std::string contentRange;     // the Content-Range header ("" when absent)
  std::string lastModified;     // the Last-Modified header ("" when absent)
  int64_t bodyLength = -1;      // Content-Length, -1 when absent
};
// Whether that answer continues the work file: 206, a Content-Range of
// exactly "bytes <have>-<length-1>/<length>", a body of length - have bytes
// and the Last-Modified text of the plain answer (which is not empty).
bool RangedAnswerContinues(const RangedAnswer& answer, uint64_t have, uint32_t length,
                           const std::string& lastModified);

// The size of each read: a tenth of the length (at least 1), at most 8,192
// bytes, so a small file still shows ten steps.
uint32_t ReadChunkSize(uint32_t length);

// The error texts of a transfer.
std::string IncompleteText(const std::string& displayName, uint64_t received, uint64_t length);
std::string ServerAnsweredText(const std::string& displayName, unsigned status);
std::string FileNotFoundText(const std::string& url);  // content length 0

// Certificates the system refused. WinINet names why it would not talk to
// a TLS server by an error code; for the codes that mean the server's
// certificate is not trusted (unknown issuer, another name, out of date,
// revoked or unverifiable, otherwise invalid) this is the reason in plain
// words, for any other code empty.
std::string CertificateProblem(unsigned long code);
// "<url> --- The server's certificate is not trusted: <reason>. The
// download was refused."
std::string UntrustedCertificateText(const std::string& url, const std::string& reason);

// Proxies. The server a request goes through, from a proxy list as the
// system names it ("host:port", "http://host:port", or entries such as
// "http=host:port;https=host:port" separated by ";" or blanks): the entry
// for the request's scheme (https when secure), else the first entry that
// names no scheme; empty when there is none. The answer is host:port as the
// list has it, without any "http://".
std::string ProxyServerFor(const std::string& proxyList, bool secure);
// "The proxy server <server> asks for a user name and password." (without
// a server: "The proxy server asks ...").
std::string ProxyAuthText(const std::string& server);

// A web server's error page: in the first 1,000 characters of the text,
// 0 < pos("<TITLE") < pos("404") < pos("</TITLE>"), or
// 0 < pos("<HTML>") < pos("<HEAD>") < pos("<TITLE>") < pos("</TITLE>"),
// positions found ignoring case (the second rule takes any page with that
// head, "404" or not).
bool IsHtmlErrorPage(const std::string& text);
// The message for a file that is a server's error page.
std::string ErrorPageText(const std::string& url);

// A web page where a file was expected: the text (its first 1,000
// characters, after white space) begins with "<!DOCTYPE html" or "<html",
// or IsHtmlErrorPage takes it. A captive portal or a proxy answers 200 with
// such a page.
bool LooksLikeWebPage(const std::string& text);
// What a received file that is a web page tells the user: the "404" text
// of ErrorPageText when its title names 404 (a missing file), else "The
// server answered with a web page instead of <file name>. A network
// sign-in may be needed." Empty when the text is no web page.
std::string ReceivedPageText(const std::string& text, const std::string& url);

}  // namespace net
