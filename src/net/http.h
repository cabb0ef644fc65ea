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

// Whether a request for url asks every cache on the way (a company's
// caching proxy) for a fresh copy: for the files published under the same
// name release after release (the .info description, a .sig signature, a
// .map of a package). A package is published under a new name when it
// changes, so a proxy may serve it from its cache.
bool AsksFreshCopy(const std::string& url);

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

// Lengths, offsets and counts of a transfer are 64-bit: a package may be
// larger than 4 GiB. The announced length of a transfer without one:
constexpr uint64_t kUnknownLength = ~uint64_t(0);

// Content-Length as the server sent it: decimal digits, white space around
// them allowed, at most 2^63 - 1. False for anything else (the transfer
// then has no announced length).
bool ParseContentLength(const std::string& text, uint64_t* length);

// The work file a transfer writes before it is complete: destination + "."
// + N. Below 4 GiB (and without a length, which counts as 4294967295) N =
// (length + Last-Modified stamp) mod 2^32, unsigned, as work files that
// users already have are named; from 4 GiB on N = length + stamp, which
// never wraps and so names no smaller file's work file.
std::string WorkFileName(const std::string& destination, uint64_t length, uint32_t lastModified);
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
bool ResumeWorthTrying(uint64_t have, uint64_t length, const std::string& lastModified);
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
bool RangedAnswerContinues(const RangedAnswer& answer, uint64_t have, uint64_t length,
                           const std::string& lastModified);

// The size of each read: a tenth of the length (at least 1), at most 8,192
// bytes, so a small file still shows ten steps.
uint32_t ReadChunkSize(uint64_t length);

// How the progress bar follows a transfer read in pieces of `chunk` bytes:
// its range 0..high, where it starts (after the `have` bytes kept from an
// earlier attempt, which make the first firstRead reads) and which reads
// step it. The bar's control takes a range of 16 bits: a transfer of up to
// 65,534 reads (512 MiB at 8 KiB) steps once per read; a longer one steps
// once every 2, 4, 8, ... reads, so that the range stays within 65,535 and
// the bar ends where the transfer does. Without an announced length the
// transfer counts as 4294967295 bytes. (Read numbers are 32-bit: 2^32
// reads of 8 KiB are 32 TiB.)
struct BarPlan {
  int position = 1;
  int high = 1;
  uint32_t firstRead = 0;
  uint32_t stepMask = 0;  // a read whose number has these bits clear steps
  // Whether read number n (counted from the file's start, the first read
  // 1) steps the bar: every (stepMask + 1)-th, and the one that completes
  // the file, so that the bar and its text end with it.
  bool Steps(uint32_t n, bool completes) const { return completes || (n & stepMask) == 0; }
};
BarPlan PlanBar(uint64_t length, uint64_t have, uint32_t chunk);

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
