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

bool SplitUrl(const std::string& url, UrlParts* out) {
  UrlParts parts;
  std::string rest = url;
  const size_t scheme = url.find("://");
  if (scheme != std::string::npos) {
    const std::string name = LowerCase(url.substr(0, scheme));
    if (name != "http" && name != "https") return false;
    parts.secure = name == "https";
    parts.port = parts.secure ? 443 : 80;
    rest = url.substr(scheme + 3);
  }
  const size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  if (slash != std::string::npos) parts.object = rest.substr(slash);
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    int n = 0;
    for (char c : port) n = n * 10 + (c - '0');
    if (n < 1 || n > 65535) return false;
    parts.port = uint16_t(n);
    authority.resize(colon);
  }
  if (authority.empty()) return false;
  parts.host = authority;
  *out = parts;
  return true;
}

bool HeadRefused(unsigned status) { return status == 405 || status == 501; }

std::string TooLargeText(const std::string& displayName, uint64_t limit) {
  return displayName + " --- The server sent more than the " + UIntToStr(limit) +
         " bytes expected; the download was stopped.";
}

bool IsFolderSource(const std::string& source) {
  return (source.size() >= 2 && source[1] == ':') || source.rfind("\\\\", 0) == 0;
}

bool AsksFreshCopy(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return EndsWith(".info", path) || EndsWith(".sig", path) || EndsWith(".map", path);
}

std::string DownloadDisplayName(const std::string& url) { return ExtractFileName(ReplaceChar(url, '/', '\\')); }

void SplitHostPath(const std::string& url, std::string* host, std::string* path) {
  const std::string rest = ReplaceTextCI(url, "http://", "");
  const size_t slash = rest.find('/');
  *host = slash == std::string::npos ? std::string() : rest.substr(0, slash);
  *path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
}

std::string WorkFileName(const std::string& destination, uint64_t length, uint32_t lastModified) {
  const uint64_t n = length == kUnknownLength || length <= 0xFFFFFFFFu ? uint32_t(uint32_t(length) + lastModified)
                                                                      : length + lastModified;
  return destination + "." + UIntToStr(n);
}

bool IsWorkFileOf(const std::string& destinationName, const std::string& fileName) {
  if (fileName.size() < destinationName.size() + 2 || fileName[destinationName.size()] != '.') return false;
  if (!SameText(fileName.substr(0, destinationName.size()), destinationName)) return false;
  for (size_t i = destinationName.size() + 1; i < fileName.size(); ++i)
    if (fileName[i] < '0' || fileName[i] > '9') return false;
  return true;
}

bool ResumeWorthTrying(uint64_t have, uint64_t length, const std::string& lastModified) {
  return have > 0 && have < length && length != kUnknownLength && !lastModified.empty();
}

std::string RangeHeader(uint64_t from) { return "Range: bytes=" + UIntToStr(from) + "-\r\n"; }

namespace {

// Decimal digits from *pos on into *value; false for none, or for a number
// past 2^63 - 1 (no file is that long, and a server that says so is lying).
bool TakeNumber(const std::string& text, size_t* pos, uint64_t* value) {
  constexpr uint64_t kMax = 0x7FFFFFFFFFFFFFFFull;
  const size_t start = *pos;
  uint64_t v = 0;
  for (; *pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9'; ++*pos) {
    const unsigned digit = unsigned(text[*pos] - '0');
    if (v > (kMax - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return *pos > start;
}

}  // namespace

bool ParseContentLength(const std::string& text, uint64_t* length) {
  // Optional white space around the value, as a header may carry it.
  size_t pos = text.find_first_not_of(" \t");
  return pos != std::string::npos && TakeNumber(text, &pos, length) &&
         text.find_first_not_of(" \t", pos) == std::string::npos;
}

bool ParseContentRange(const std::string& text, uint64_t* first, uint64_t* last, uint64_t* total) {
  // Optional white space around the value, as a header may carry it.
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  const std::string v = text.substr(begin, end - begin);
  if (v.size() < 6 || !SameText(v.substr(0, 6), "bytes ")) return false;
  size_t pos = 6;
  uint64_t a, b, t;
  if (!TakeNumber(v, &pos, &a) || pos >= v.size() || v[pos++] != '-') return false;
  if (!TakeNumber(v, &pos, &b) || pos >= v.size() || v[pos++] != '/') return false;
  if (!TakeNumber(v, &pos, &t) || pos != v.size()) return false;
  if (a > b || b >= t) return false;
  *first = a;
  *last = b;
  *total = t;
  return true;
}

bool RangedAnswerContinues(const RangedAnswer& answer, uint64_t have, uint64_t length,
                           const std::string& lastModified) {
  if (!ResumeWorthTrying(have, length, lastModified)) return false;
  uint64_t first, last, total;
  return answer.status == 206 && ParseContentRange(answer.contentRange, &first, &last, &total) &&
         first == have && last == length - 1 && total == length && answer.bodyLength >= 0 &&
         uint64_t(answer.bodyLength) == length - have && answer.lastModified == lastModified;
}

uint32_t ReadChunkSize(uint64_t length) {
  if (length >= 81920) return 8192;
  const uint32_t c = uint32_t(length) / 10;
  return c < 1 ? 1 : c;
}

BarPlan PlanBar(uint64_t length, uint64_t have, uint32_t chunk) {
  if (length == kUnknownLength) length = 0xFFFFFFFFu;
  if (chunk == 0) chunk = 1;
  // The reads are numbered 1 to lastRead + 1.
  const uint32_t lastRead = uint32_t((length ? length - 1 : 0) / chunk);
  BarPlan plan;
  plan.firstRead = uint32_t(have / chunk);
  // The fewest reads per step (a power of two) that keep the range within
  // the control's 16 bits: the reads / 2^shift, rounded up, plus 1.
  uint32_t shift = 0;
  while ((lastRead >> shift) + 2 > 0xFFFF) ++shift;
  plan.stepMask = (1u << shift) - 1;
  plan.high = int((lastRead >> shift) + 2);
  plan.position = int(1 + (plan.firstRead >> shift));
  return plan;
}

std::string IncompleteText(const std::string& displayName, uint64_t received, uint64_t length) {
  return displayName + " --- Download incomplete (" + UIntToStr(received) + " of " + UIntToStr(length) +
         " bytes)";
}

std::string ServerAnsweredText(const std::string& displayName, unsigned status) {
  return displayName + " --- Server answered " + IntToStr(status);
}

std::string FileNotFoundText(const std::string& url) { return url + " --- File Not Found !"; }

std::string CertificateProblem(unsigned long code) {
  // WinINet's codes (INTERNET_ERROR_BASE 12000 + n), named as in its header.
  switch (code) {
    case 12045:  // ERROR_INTERNET_INVALID_CA
      return "it was issued by an authority this computer does not trust";
    case 12038:  // ERROR_INTERNET_SEC_CERT_CN_INVALID
      return "it was issued for another server name";
    case 12037:  // ERROR_INTERNET_SEC_CERT_DATE_INVALID
      return "it has expired or is not valid yet";
    case 12170:  // ERROR_INTERNET_SEC_CERT_REVOKED
      return "it has been revoked";
    case 12056:  // ERROR_INTERNET_SEC_CERT_NO_REV
    case 12057:  // ERROR_INTERNET_SEC_CERT_REV_FAILED
      // Whether it was revoked could not be learnt from its issuer (Wine
      // also says this of a certificate whose issuer is not trusted).
      return "it could not be checked against the authority that issued it";
    case 12169:  // ERROR_INTERNET_SEC_INVALID_CERT
      return "it is not a valid certificate";
    case 12055:  // ERROR_INTERNET_SEC_CERT_ERRORS
      return "the system found errors in it";
    default:
      return std::string();
  }
}

std::string UntrustedCertificateText(const std::string& url, const std::string& reason) {
  return url + " --- The server's certificate is not trusted: " + reason + ". The download was refused.";
}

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

bool LooksLikeWebPage(const std::string& text) {
  const std::string t = text.substr(0, 1000);
  const size_t start = t.find_first_not_of(" \t\r\n");
  if (start != std::string::npos) {
    const std::string head = t.substr(start, 14);
    if (PosCI("<!DOCTYPE html", head) == 1 || PosCI("<html", head) == 1) return true;
  }
  return IsHtmlErrorPage(t);
}

std::string ReceivedPageText(const std::string& text, const std::string& url) {
  if (!LooksLikeWebPage(text)) return std::string();
  const std::string t = text.substr(0, 1000);
  const size_t title = PosCI("<TITLE", t), code = PosCI("404", t), titleEnd = PosCI("</TITLE>", t);
  if (title > 0 && title < code && code < titleEnd) return ErrorPageText(url);
  return "The server answered with a web page instead of " + DownloadDisplayName(url) +
         ". A network sign-in may be needed.";
}

std::string ProxyServerFor(const std::string& proxyList, bool secure) {
  const std::string wanted = secure ? "https" : "http";
  std::string general, chosen;
  size_t from = 0;
  while (from < proxyList.size() && chosen.empty()) {
    const size_t end = proxyList.find_first_of("; ", from);
    const std::string entry = proxyList.substr(from, end == std::string::npos ? std::string::npos : end - from);
    from = end == std::string::npos ? proxyList.size() : end + 1;
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    std::string value = eq == std::string::npos ? entry : entry.substr(eq + 1);
    if (StartsWith("http://", value)) value.erase(0, 7);
    if (value.empty()) continue;
    if (eq == std::string::npos) {
      if (general.empty()) general = value;
    } else if (SameText(entry.substr(0, eq), wanted)) {
      chosen = value;
    }
  }
  return chosen.empty() ? general : chosen;
}

std::string ProxyAuthText(const std::string& server) {
  return "The proxy server " + (server.empty() ? std::string() : server + " ") + "asks for a user name and password.";
}

}  // namespace net
