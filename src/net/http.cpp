#include "net/http.h"

#include "util/text.h"

namespace net {

std::string WithScheme(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep != std::string::npos && sep > 0) {
    bool scheme = true;
    for (size_t i = 0; i < sep; ++i) {
      const char c = url[i];
      scheme = scheme && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                          c == '-' || c == '.');
    }
    if (scheme) return url;
  }
  return "http://" + url;
}

std::string DownloadDisplayName(const std::string& url) { return ExtractFileName(ReplaceChar(url, '/', '\\')); }

void SplitHostPath(const std::string& url, std::string* host, std::string* path) {
  const std::string rest = ReplaceTextCI(url, "http://", "");
  const size_t slash = rest.find('/');
  *host = slash == std::string::npos ? std::string() : rest.substr(0, slash);
  *path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
}

std::string WorkFileName(const std::string& destination, uint32_t length, uint32_t lastModified) {
  return destination + "." + std::to_string(uint32_t(length + lastModified));
}

bool IsWorkFileOf(const std::string& destinationName, const std::string& fileName) {
  if (fileName.size() < destinationName.size() + 2 || fileName[destinationName.size()] != '.') return false;
  if (!SameText(fileName.substr(0, destinationName.size()), destinationName)) return false;
  for (size_t i = destinationName.size() + 1; i < fileName.size(); ++i)
    if (fileName[i] < '0' || fileName[i] > '9') return false;
  return true;
}

uint32_t ReadChunkSize(uint32_t length) {
  uint32_t c = length / 10;
  if (c < 1) c = 1;
  return c > 8192 ? 8192 : c;
}

std::string IncompleteText(const std::string& displayName, uint64_t received, uint64_t length) {
  return displayName + " --- Download incomplete (" + std::to_string(received) + " of " + std::to_string(length) +
         " bytes)";
}

std::string ServerAnsweredText(const std::string& displayName, unsigned status) {
  return displayName + " --- Server answered " + std::to_string(status);
}

std::string FileNotFoundText(const std::string& url) { return url + " --- File Not Found !"; }

bool IsHtmlErrorPage(const std::string& text) {
  const std::string t = text.substr(0, 1000);
  // 1-based positions, 0 when absent.
  auto pos = [&t](const char* part) { return PosCI(part, t); };
  const size_t title = pos("<TITLE"), code = pos("404"), titleEnd = pos("</TITLE>");
  if (title > 0 && title < code && code < titleEnd) return true;
  const size_t html = pos("<HTML>"), head = pos("<HEAD>"), titleTag = pos("<TITLE>");
  return html > 0 && html < head && head < titleTag && titleTag < titleEnd;
}

std::string ErrorPageText(const std::string& url) {
  return "<B>404 File Not Found...</B><P><P>URL:  " + url +
         ".<P><P>Please make sure the file is available and access is allowed to this file.";
}

}  // namespace net
