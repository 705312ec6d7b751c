#include "output.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "diagnosis.h"
#include "system.h"

namespace {

// Round-trips through the shortest decimal of `digits` significant digits (0: the shortest
// that reads back as the same value of its own type).
template <typename Number>
double Decimal(Number value, int digits) {
  char text[64];
  const std::to_chars_result written =
      digits == 0
          ? std::to_chars(text, text + sizeof text, value)
          : std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  double decimal = 0;
  std::from_chars(text, written.ptr, decimal);
  return decimal;
}

}  // namespace

Json JsonNumber(float value) {
  if (!std::isfinite(value)) return nullptr;
  return Decimal(value, 0);
}

Json JsonNumber(double value) {
  constexpr int kDigits = 9;
  if (!std::isfinite(value)) return nullptr;
  return Decimal(value, kDigits);
}

Json JsonNumbers(const float* values, size_t count) {
  Json array = Json::array();
  for (size_t i = 0; i < count; ++i) array.push_back(JsonNumber(values[i]));
  return array;
}

void PrintJson(const Json& object) {
  // Paths need not be UTF-8: an invalid byte becomes U+FFFD rather than an exception.
  const std::string text = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fprintf(Out(), "%s\n", text.c_str());
  std::fflush(Out());
}

bool OutputClosed() { return sys::ReaderGone(Out()); }

const char* ProtocolName(int protocol) {
  switch (protocol) {
    case SDQ_PROTOCOL_1_2:
      return "1.2";
    case SDQ_PROTOCOL_1_1:
      return "1.1";
    default:
      return "1.0";
  }
}

// "sdq: " and the message, broken at spaces into lines of at most 80 columns,
// the later ones indented (a longer word, such as a path, stands on a line of
// its own).
void PrintWrapped(const std::string& message) {
  constexpr size_t kColumns = 80;
  std::istringstream words(message);
  std::string line = "sdq:";
  bool hasWord = false;
  for (std::string word; words >> word;) {
    // The 1 is the space before the word: 70 columns and a word of 9 make 80 and fit, while a word
    // of 10 moves down. hasWord keeps the first word beside "sdq:" however long it is.
    if (hasWord && line.size() + 1 + word.size() > kColumns) {
      std::fprintf(stderr, "%s\n", line.c_str());
      line = " ";
    }
    line += " " + word;
    hasWord = true;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

int Report(const GlobalOptions& global, const Failure& failure) {
  PrintWrapped(failure.message);
  for (const std::string& hint : failure.hints) std::fprintf(stderr, "%s\n", hint.c_str());
  if (global.json) {
    PrintJson(Json{{"error", failure.message}, {"reason", ReasonName(failure.exitCode)}});
  }
  return failure.exitCode;
}

int Fail(const GlobalOptions& global, int exitCode, const std::string& message) {
  return Report(global, Failure{exitCode, message, {}});
}
