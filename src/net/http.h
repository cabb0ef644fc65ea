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

// The name a transfer shows: the last element of the URL's path, with "/"
// read as "\\" ("http://h/dl/setup.exe" gives "setup.exe").
std::string DownloadDisplayName(const std::string& url);

// The host and the path of a URL for a request made piece by piece: any
// "http://" removed, the host the text before the first "/", the path the
// text after it (both empty without a "/").
void SplitHostPath(const std::string& url, std::string* host, std::string* path);

// The work file a transfer writes before it is complete: destination + "."
// + N, N = (announced length + Last-Modified stamp) mod 2^32, unsigned.
std::string WorkFileName(const std::string& destination, uint32_t length, uint32_t lastModified);
// Whether a file name in the destination's folder is a work file of that
// destination: the destination's name (ignoring case), ".", and decimal
// digits only. Only these are removed before a transfer: "MyApp" must not
// take "MyApp.exe" or "MyApp.dll" with it.
bool IsWorkFileOf(const std::string& destinationName, const std::string& fileName);

// The size of each read: a tenth of the length (at least 1), at most 8,192
// bytes, so a small file still shows ten steps.
uint32_t ReadChunkSize(uint32_t length);

// The error texts of a transfer.
std::string IncompleteText(const std::string& displayName, uint64_t received, uint64_t length);
std::string ServerAnsweredText(const std::string& displayName, unsigned status);
std::string FileNotFoundText(const std::string& url);  // content length 0

// A web server's error page: in the first 1,000 characters of the text,
// 0 < pos("<TITLE") < pos("404") < pos("</TITLE>"), or
// 0 < pos("<HTML>") < pos("<HEAD>") < pos("<TITLE>") < pos("</TITLE>"),
// positions found ignoring case (the second rule takes any page with that
// head, "404" or not).
bool IsHtmlErrorPage(const std::string& text);
// The message for a file that is a server's error page.
std::string ErrorPageText(const std::string& url);

}  // namespace net
