// Extracts the text layer of one PDF, isolated from the program so that a crash or a hang inside
// the PDF library cannot take the program down. Protocol on stdin:
//   "PVPDF1 <password length or -1> <header offset>\n", the password bytes, then the whole file.
// Output on stdout: one status byte, then the payload:
//   'T' text (pages separated by form feeds), 'E' the reader's error description,
//   'L' encrypted and no (or an empty) password opens it, 'W' the given password does not open it.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::string read_all_stdin() {
  std::string data;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n > 0) data.append(buf, static_cast<std::size_t>(n));
    else if (n == 0) break;
    else if (errno != EINTR) break;
  }
  return data;
}

void emit(char status, const std::string& payload) {
  std::string out(1, status);
  out += payload;
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(1, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void quiet(const std::string&, void*) {}

struct Outcome {
  bool ok = false;
  std::string payload;  // text or error description
};

Outcome extract(const std::string& bytes, std::size_t offset, const std::string& password) {
  const std::size_t len = bytes.size() - offset;
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data() + offset, static_cast<int>(len), password, password));
  if (!doc) return {false, "failed to load the PDF document"};
  if (doc->is_locked()) return {false, "the document is encrypted and the password does not decrypt it"};
  std::string text;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    if (i) text.push_back('\f');
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const auto bytes8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(bytes8.begin(), bytes8.end());
  }
  return {true, std::move(text)};
}

}  // namespace

int run_pdf_extraction_worker() {
  std::string in = read_all_stdin();
  const auto nl = in.find('\n');
  long pwLen = -1;
  unsigned long offset = 0;
  if (nl == std::string::npos || std::sscanf(in.c_str(), "PVPDF1 %ld %lu", &pwLen, &offset) != 2) return 2;
  std::size_t at = nl + 1;
  if (pwLen > 0 && static_cast<std::size_t>(pwLen) > in.size() - at) return 2;
  const bool hasPassword = pwLen > 0;
  std::string password = hasPassword ? in.substr(at, static_cast<std::size_t>(pwLen)) : std::string();
  if (pwLen > 0) at += static_cast<std::size_t>(pwLen);
  in.erase(0, at);
  if (offset >= in.size()) return 2;

  // Encryption is judged on the bytes from the header on, as the caller aligned them.
  {
    std::unique_ptr<poppler::document> probe(
        poppler::document::load_from_raw_data(in.data() + offset, static_cast<int>(in.size() - offset)));
    if (probe && (probe->is_locked() || probe->is_encrypted())) {
      std::unique_ptr<poppler::document> opened(poppler::document::load_from_raw_data(
          in.data() + offset, static_cast<int>(in.size() - offset), password, password));
      if (!opened || opened->is_locked()) {
        emit(hasPassword ? 'W' : 'L', "");
        return 0;
      }
    }
  }
  Outcome o = extract(in, offset, password);
  if (!o.ok && offset != 0) {
    Outcome whole = extract(in, 0, password);
    if (whole.ok) o = std::move(whole);
  }
  std::fill(password.begin(), password.end(), '\0');
  emit(o.ok ? 'T' : 'E', o.payload);
  return 0;
}

// PDF object graphs and content streams can nest deeply: the work gets a stack of its own size.
int main() {
  // A crash inside the library is an expected outcome here: it leaves no core file behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // A small PDF can make the library allocate without bound (a deflated content stream of one vast string):
  // past 1 GiB of address space an allocation fails and the helper ends like a crash, well inside its time limit.
  constexpr rlim_t kAddressSpace = rlim_t{1} << 30;
  const rlimit space{kAddressSpace, kAddressSpace};
  setrlimit(RLIMIT_AS, &space);
  poppler::set_debug_error_function(quiet, nullptr);
  constexpr std::size_t kStack = 8u << 20;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  static int rc = 0;
  pthread_t t;
  if (pthread_create(&t, &attr, [](void*) -> void* {
        rc = run_pdf_extraction_worker();
        return nullptr;
      }, nullptr) != 0)
    return run_pdf_extraction_worker();
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  return rc;
}
