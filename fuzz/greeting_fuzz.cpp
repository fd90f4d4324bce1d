// The greeting peek on any bytes a peer sends: each prefix is judged from a buffer of exactly
// its size (AddressSanitizer sees any read past it), the answer never changes once the bytes
// have decided it, and a greeting cut before its capability flags is judged incomplete, never
// offered or refused. The input is judged as it is, then as the greeting it describes: the
// version text, the two flag bytes and the bytes after them, with a header that says its
// length.
#include <memory>
#include <string>
#include <vector>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "internal/greeting.h"

namespace {

using db::GreetingTls;
using fuzz::require;

GreetingTls judge(std::string_view bytes) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size()]);
  for (size_t i = 0; i < bytes.size(); ++i) copy[i] = static_cast<unsigned char>(bytes[i]);
  return db::greetingTls(copy.get(), bytes.size());
}

// The answer to every prefix of `bytes`: incomplete up to where the bytes decide, then one.
std::vector<GreetingTls> prefixAnswers(std::string_view bytes, std::string_view input) {
  std::vector<GreetingTls> answers;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    answers.push_back(judge(bytes.substr(0, n)));
    if (n > 0 && answers[n - 1] != GreetingTls::Incomplete) {
      require(answers[n] == answers[n - 1], "a decided greeting changed with more bytes", input);
    }
  }
  return answers;
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  prefixAnswers(data, data);

  fuzz::Bytes in(data);
  const auto low = static_cast<char>(in.number(1));
  const auto high = static_cast<char>(in.number(1));
  const size_t tail = in.pick(8);
  std::string version(in.rest().substr(0, 200));
  for (char& c : version) {
    if (c == '\0') c = '.';
  }
  std::string payload = "\x0a" + version + '\0';
  payload += std::string(4, '\x07');  // connection id
  payload += "abcdefgh";              // scramble, first part
  payload += '\0';                    // filler
  payload += low;
  payload += high;
  const size_t flagsEnd = 4 + payload.size();
  payload += std::string(tail, '\x21');
  std::string greeting = {static_cast<char>(payload.size() & 0xff),
                          static_cast<char>((payload.size() >> 8) & 0xff), '\0', '\0'};
  greeting += payload;

  const GreetingTls want = (static_cast<unsigned char>(high) & 0x08) != 0 ? GreetingTls::Offered
                                                                          : GreetingTls::NotOffered;
  const std::vector<GreetingTls> answers = prefixAnswers(greeting, data);
  for (size_t n = 0; n < answers.size(); ++n) {
    if (n < flagsEnd) {
      require(answers[n] == GreetingTls::Incomplete, "a greeting cut before its flags was judged",
              data);
    } else {
      require(answers[n] == want, "a whole greeting was judged against its flags", data);
    }
  }
}
