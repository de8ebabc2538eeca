// "domain to ASCII" of the URL Standard: UTS #46 ToASCII with
// CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=beStrict, Transitional_Processing=false,
// VerifyDnsLength=beStrict, IgnoreInvalidPunycode=false.
//
// The IDNA Mapping Table is our own generated copy (idna_table.inc, see
// scripts/gen_idna_table.py): the tables inside libidn2 and ICU predate
// the UTS #46 changes of Unicode 15.1 that the conformance data expects.
// ICU supplies the character properties the validity criteria need
// (normalization form C, Bidi_Class, General_Category, Joining_Type and
// Canonical_Combining_Class). Punycode (RFC 3492) is written here.

#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "base/utf.h"
#include "base/url_internal.h"

namespace halvora {
namespace {

// One entry of the generated table. `start` is the first code point of a run, which lasts until
// the next entry's start. `info` packs the run's data: its low three bits are the Status, bits 3
// to 7 give the length of a mapping, and the bits from 8 up give an offset into kIdnaMappings.
struct IdnaRange {
  std::uint32_t start;
  std::uint32_t info;
};

#include "base/idna_table.inc"

// StatusOf casts the low three bits of IdnaRange::info straight to this enum, so these numbers
// must match the generated table.
enum class Status : std::uint8_t {
  kValid = 0,
  kMapped = 1,
  kDeviation = 2,
  kIgnored = 3,
  kDisallowed = 4,
};

// Binary search. upper_bound finds the first range that starts after cp, and the range just before
// it is the one that contains cp. This needs kIdnaRanges sorted by start.
const IdnaRange& Lookup(char32_t cp) {
  auto it = std::upper_bound(
      std::begin(kIdnaRanges), std::end(kIdnaRanges), cp,
      [](char32_t c, const IdnaRange& r) { return c < r.start; });
  return *(it - 1);  // kIdnaRanges[0].start is 0
}

Status StatusOf(const IdnaRange& r) { return static_cast<Status>(r.info & 7); }

// ---------------------------------------------------------------- UTF-8 ---


// ------------------------------------------------------------- Punycode ---

constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0xFFFFFFFFu;

// Bias adaptation of RFC 3492. The first delta of a label is divided by kDamp and later ones are
// halved, then the result grows with the number of code points so far. The loop counts the base-36
// digit positions the delta spans, and the result becomes the threshold bias for the next integer.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t numpoints, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / numpoints;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// Digit values 0 to 25 become 'a' to 'z' and 26 to 35 become '0' to '9'. The output is always
// lower case.
char EncodeDigit(std::uint32_t d) {
  return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Both cases are accepted, so "TDA" decodes like "tda". The result -1 marks a character that is
// not a Punycode digit.
int DecodeDigit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c - 'A');
  return -1;
}

}  // namespace

namespace url_internal {

// Decodes the part after "xn--". Everything before the last '-' is copied as basic code points.
// The rest is a series of variable-length integers, and each one gives the code point and
// insertion position of the next non-basic character. It fails on a non-ASCII basic part, a bad or
// truncated digit, 32-bit overflow, or a result that is not a Unicode scalar value. Example: "tda"
// gives digits 19, 3 and 0, so i = 19 + 3*35 = 124 and n = 128 + 124 = 252 (U+00FC), which is
// inserted at position 0.
bool PunycodeDecode(std::u32string_view in, std::u32string& out) {
  out.clear();
  // Only the last '-' is the delimiter; any earlier hyphens belong to the basic part. With no '-',
  // the whole input is digits.
  std::size_t b = in.rfind(U'-');
  std::size_t pos = 0;
  if (b != std::u32string_view::npos) {
    for (std::size_t j = 0; j < b; ++j) {
      if (in[j] >= 0x80) return false;
      out.push_back(in[j]);
    }
    pos = b + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t i = 0;
  std::uint32_t bias = kInitialBias;
  while (pos < in.size()) {
    const std::uint32_t oldi = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      // A digit at or above the threshold promises another digit, so reaching the end here means
      // the integer is truncated.
      if (pos >= in.size()) return false;
      const int digit = DecodeDigit(in[pos++]);
      if (digit < 0) return false;
      const auto d = static_cast<std::uint32_t>(digit);
      // i and w are checked before each multiply-add, because 32-bit wrap-around would decode to a
      // wrong but plausible code point.
      if (d > (kMaxInt - i) / w) return false;
      i += d * w;
      // The threshold t is clamped to kTMin..kTMax. With bias 72 it is 1 at k = 36 and at k = 72,
      // and 26 at k = 108.
      const std::uint32_t t =
          k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
      if (d < t) break;
      if (w > kMaxInt / (kBase - t)) return false;
      w *= kBase - t;
    }
    // len counts the code point about to be inserted, so after the division below i is a position
    // from 0 to len-1.
    const auto len = static_cast<std::uint32_t>(out.size() + 1);
    // oldi is 0 only for the first integer, because i is at least 1 after every ++i. So the damped
    // adaptation happens once per label.
    bias = Adapt(i - oldi, len, oldi == 0);
    // i / len counts how many times the insertion point wrapped around the string, and each wrap
    // raises the code point n by one.
    if (i / len > kMaxInt - n) return false;
    n += i / len;
    i %= len;
    // Surrogates and values above U+10FFFF cannot be Unicode scalar values, so they are rejected
    // before insertion.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return true;
}

// Encodes one label. It copies the basic code points, adds '-' if there were any, then emits a
// delta for each non-basic code point in increasing order of value. It fails only when delta
// overflows 32 bits. Example: "ü" (U+00FC) gives delta = (252 - 128) * 1 = 124, which is written
// as digits 19, 3 and 0, that is "tda".
bool PunycodeEncode(std::u32string_view in, std::string& out) {
  out.clear();
  std::uint32_t basic = 0;
  for (char32_t c : in) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++basic;
    }
  }
  std::uint32_t h = basic;
  // The delimiter follows only a non-empty basic part, so a label with no ASCII has no '-'.
  if (basic > 0) out.push_back('-');
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  const auto total = static_cast<std::uint32_t>(in.size());
  while (h < total) {
    // m is the smallest code point not handled yet. Each pass of the outer loop handles every
    // occurrence of it.
    std::uint32_t m = kMaxInt;
    for (char32_t c : in) {
      if (c >= n && c < m) m = c;
    }
    // delta grows by m - n steps for each of the h + 1 insertion slots; this check keeps that
    // product within 32 bits.
    if (m - n > (kMaxInt - delta) / (h + 1)) return false;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : in) {
      // Each smaller code point is already placed, so it is one more position the decoder will
      // step past.
      if (c < n) {
        if (++delta == 0) return false;
      }
      if (c == n) {
        std::uint32_t q = delta;
        for (std::uint32_t k = kBase;; k += kBase) {
          const std::uint32_t t =
              k <= bias ? kTMin : (k >= bias + kTMax ? kTMax : k - bias);
          if (q < t) break;
          // With q = 124 and t = 1 this writes 1 + 123 % 35 = 19 ('t') and leaves q = 3 for the
          // next digit.
          out.push_back(EncodeDigit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(EncodeDigit(q));
        // h == basic only for the first non-basic code point, which takes the damped adaptation.
        bias = Adapt(delta, h + 1, h == basic);
        delta = 0;
        ++h;
      }
    }
    // Moves past the end of the string and on to the next candidate code point before searching
    // again.
    ++delta;
    ++n;
  }
  return true;
}

}  // namespace url_internal

namespace {

// ------------------------------------------------------------------ ICU ---

const UNormalizer2* Nfc() {
  // Looked up only once. A failure is kept as nullptr, so every later non-ASCII ToNfc fails the
  // same way.
  static const UNormalizer2* const nfc = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) ? n : nullptr;
  }();
  return nfc;
}

// Converts to UTF-16 for ICU. For a supplementary code point the high surrogate is 0xD800 + ((c -
// 0x10000) >> 10), which equals 0xD7C0 + (c >> 10). For example, U+1F600 gives 0xD83D 0xDE00.
std::u16string ToUtf16(std::u32string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD7C0 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The inverse of ToUtf16. A surrogate without its partner is passed through as a single code
// point.
std::u32string ToUtf32(std::u16string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

bool AllAscii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// Normalization form C. Returns false when ICU is unusable.
bool ToNfc(std::u32string& s) {
  // ASCII text is always in NFC, so an ASCII string never needs ICU and cannot fail here.
  if (AllAscii(s)) return true;
  const UNormalizer2* nfc = Nfc();
  if (nfc == nullptr) return false;
  const std::u16string in = ToUtf16(s);
  UErrorCode status = U_ZERO_ERROR;
  // This quick check comes first. A string that is already normalized is left untouched and no
  // output buffer is made.
  if (unorm2_isNormalized(nfc, reinterpret_cast<const UChar*>(in.data()),
                          static_cast<int32_t>(in.size()), &status) &&
      U_SUCCESS(status)) {
    return true;
  }
  status = U_ZERO_ERROR;
  // This size is a first guess. If it is too small, ICU reports U_BUFFER_OVERFLOW_ERROR with the
  // needed length, and the second call uses exactly that length.
  std::u16string out(in.size() * 3 + 16, u'\0');
  int32_t len = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(in.data()),
                                 static_cast<int32_t>(in.size()),
                                 reinterpret_cast<UChar*>(out.data()),
                                 static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(len), u'\0');
    status = U_ZERO_ERROR;
    len = unorm2_normalize(nfc, reinterpret_cast<const UChar*>(in.data()),
                           static_cast<int32_t>(in.size()),
                           reinterpret_cast<UChar*>(out.data()),
                           static_cast<int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<std::size_t>(len));
  s = ToUtf32(out);
  return true;
}

// Normalizes a copy and compares it with the original, so the result is also false when ICU is
// unavailable.
bool IsNfc(std::u32string_view s) {
  std::u32string copy(s);
  return ToNfc(copy) && copy == s;
}

bool IsMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

// Canonical_Combining_Class 9 is the Virama class, which the CONTEXTJ rules treat as an exception.
bool IsVirama(char32_t c) {
  return u_getCombiningClass(static_cast<UChar32>(c)) == 9;
}

int JoiningType(char32_t c) {
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE);
}

// RFC 5892 Appendix A.1 and A.2 (the CONTEXTJ rules).
bool JoinersOk(std::u32string_view label) {
  // Only U+200C (ZERO WIDTH NON-JOINER) and U+200D (ZERO WIDTH JOINER) are checked. Either one
  // passes right after a virama.
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char32_t c = label[i];
    if (c != 0x200C && c != 0x200D) continue;
    if (i > 0 && IsVirama(label[i - 1])) continue;
    // U+200D has no other context that allows it, so without a virama before it the label fails.
    if (c == 0x200D) return false;
    // (Joining_Type:{L,D})(Joining_Type:T)*\u200C(Joining_Type:T)*(Joining_Type:{R,D})
    bool before = false;
    // Scans left from i and skips transparent characters. The first non-transparent character must
    // be L or D. If the scan reaches the start, before stays false and the label fails.
    for (std::size_t j = i; j-- > 0;) {
      const int jt = JoiningType(label[j]);
      if (jt == U_JT_TRANSPARENT) continue;
      before = jt == U_JT_LEFT_JOINING || jt == U_JT_DUAL_JOINING;
      break;
    }
    if (!before) return false;
    bool after = false;
    for (std::size_t j = i + 1; j < label.size(); ++j) {
      const int jt = JoiningType(label[j]);
      if (jt == U_JT_TRANSPARENT) continue;
      after = jt == U_JT_RIGHT_JOINING || jt == U_JT_DUAL_JOINING;
      break;
    }
    if (!after) return false;
  }
  return true;
}

UCharDirection Bidi(char32_t c) {
  return u_charDirection(static_cast<UChar32>(c));
}

// R, AL and AN are the classes that make a label right-to-left, and one such label makes the whole
// domain a Bidi domain name.
bool IsRtlChar(char32_t c) {
  const UCharDirection d = Bidi(c);
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC ||
         d == U_ARABIC_NUMBER;
}

// The six conditions of RFC 5893 section 2.
bool BidiRuleOk(std::u32string_view label) {
  if (label.empty()) return true;
  const UCharDirection first = Bidi(label[0]);
  bool rtl = false;
  // Rule 1: a first character of R or AL makes an RTL label, L makes an LTR label, and any other
  // class fails.
  if (first == U_RIGHT_TO_LEFT || first == U_RIGHT_TO_LEFT_ARABIC) {
    rtl = true;
  } else if (first != U_LEFT_TO_RIGHT) {
    return false;
  }
  bool has_en = false;
  bool has_an = false;
  // Rules 2 and 5. RTL labels allow R, AL, AN, EN, ES, CS, ET, ON, BN and NSM. LTR labels allow L,
  // EN, ES, CS, ET, ON, BN and NSM.
  for (char32_t c : label) {
    const UCharDirection d = Bidi(c);
    switch (d) {
      case U_EUROPEAN_NUMBER:
        has_en = true;
        break;
      case U_ARABIC_NUMBER:
        if (!rtl) return false;
        has_an = true;
        break;
      case U_RIGHT_TO_LEFT:
      case U_RIGHT_TO_LEFT_ARABIC:
        if (!rtl) return false;
        break;
      case U_LEFT_TO_RIGHT:
        if (rtl) return false;
        break;
      case U_EUROPEAN_NUMBER_SEPARATOR:
      case U_COMMON_NUMBER_SEPARATOR:
      case U_EUROPEAN_NUMBER_TERMINATOR:
      case U_OTHER_NEUTRAL:
      case U_BOUNDARY_NEUTRAL:
      case U_DIR_NON_SPACING_MARK:
        break;
      default:
        return false;
    }
  }
  // Rule 4: an RTL label may not hold both European and Arabic digits.
  if (rtl && has_en && has_an) return false;
  // Rules 3 and 6 look at the last character that is not a nonspacing mark.
  std::size_t end = label.size();
  while (end > 0 && Bidi(label[end - 1]) == U_DIR_NON_SPACING_MARK) --end;
  if (end == 0) return false;
  const UCharDirection last = Bidi(label[end - 1]);
  if (rtl) {
    return last == U_RIGHT_TO_LEFT || last == U_RIGHT_TO_LEFT_ARABIC ||
           last == U_EUROPEAN_NUMBER || last == U_ARABIC_NUMBER;
  }
  return last == U_LEFT_TO_RIGHT || last == U_EUROPEAN_NUMBER;
}

bool StartsWithXn(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// UTS #46 section 4.1, Validity Criteria, for Nontransitional Processing
// with CheckHyphens=false and CheckJoiners=true (CheckBidi is applied to the
// whole domain afterwards).
bool LabelValid(std::u32string_view label, bool decoded, bool std3) {
  // Empty labels pass here; only the be_strict length checks of DomainToAscii reject them.
  if (label.empty()) return true;
  if (decoded) {
    // Decoded labels skipped the mapping and normalization steps. So they are checked here for
    // NFC, for a second "xn--" prefix, and for a '.' that would split them.
    if (!IsNfc(label)) return false;
    if (StartsWithXn(label)) return false;
    if (label.find(U'.') != std::u32string_view::npos) return false;
  }
  // A label may not begin with a mark (General_Category M).
  if (IsMark(label[0])) return false;
  for (char32_t c : label) {
    if (c < 0x80) {
      if (std3 &&
          !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
        return false;
      }
      // Every other ASCII code point is valid in the table (uppercase is
      // mapped, which only a decoded label can still contain).
      if (c >= 'A' && c <= 'Z') return false;
      continue;
    }
    // A non-ASCII code point must be valid or deviation in the table. Mapped, ignored and
    // disallowed code points fail, which matters for decoded labels that were never mapped.
    const Status s = StatusOf(Lookup(c));
    if (s != Status::kValid && s != Status::kDeviation) return false;
  }
  // This runs last, so only a label whose code points all passed is checked for joiner context.
  return JoinersOk(label);
}

}  // namespace

// The steps are: map each code point through the table, normalize to NFC, split on '.', decode and
// check each label, apply CheckBidi across all labels, then Punycode-encode the non-ASCII labels.
// When be_strict is set, DNS lengths are checked last. Any failure returns an error and no partial
// output.
Result<std::string> DomainToAscii(std::string_view domain, bool be_strict) {
  // The URL Standard's fast path: an ASCII domain is only lowercased. (The
  // conformance data holds ASCII "xn--" labels to this too: "xn--a" and
  // "xn--" pass through unchanged.)
  const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80;
  });
  // In strict mode even ASCII input takes the full path, so that STD3 rules and lengths are
  // checked.
  if (ascii && !be_strict) {
    if (domain.empty()) return Fail("domain-to-ASCII: the domain is empty");
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }

  // 1. Map.
  std::u32string mapped;
  mapped.reserve(domain.size());
  for (char32_t c : DecodeUtf8Lossy(domain)) {
    // ASCII other than upper case is copied as it is. Upper case and non-ASCII code points go
    // through the table.
    if (c < 0x80 && !(c >= 'A' && c <= 'Z')) {
      mapped.push_back(c);
      continue;
    }
    const IdnaRange& r = Lookup(c);
    switch (StatusOf(r)) {
      case Status::kMapped: {
        // Example of the packing: info = (40 << 8) | (2 << 3) | 1 is kMapped with length 2 and
        // offset 40, so it appends kIdnaMappings[40] and [41].
        const std::uint32_t len = (r.info >> 3) & 31;
        const std::uint32_t off = r.info >> 8;
        mapped.append(kIdnaMappings + off, len);
        break;
      }
      case Status::kIgnored:
        break;
      case Status::kValid:
      case Status::kDeviation:   // Nontransitional: kept
      case Status::kDisallowed:  // kept; the validity check rejects it
        mapped.push_back(c);
        break;
    }
  }
  // 2. Normalize.
  if (!ToNfc(mapped)) {
    return Fail("domain-to-ASCII: Unicode normalization is unavailable");
  }
  // 3. Break into labels; 4. convert and validate.
  std::vector<std::u32string> labels;
  bool error = false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = mapped.find(U'.', start);
    std::u32string label =
        mapped.substr(start, dot == std::u32string::npos ? std::u32string::npos
                                                         : dot - start);
    // An "xn--" label must be ASCII, decode without error, be non-empty, hold at least one
    // non-ASCII code point, and pass the decoded checks. Its decoded form then replaces it for the
    // Bidi and output steps.
    if (StartsWithXn(label)) {
      std::u32string decoded;
      if (!AllAscii(label) ||
          !url_internal::PunycodeDecode(std::u32string_view(label).substr(4),
                                        decoded) ||
          decoded.empty() || AllAscii(decoded) ||
          !LabelValid(decoded, /*decoded=*/true, be_strict)) {
        error = true;
      }
      label = std::move(decoded);
    } else if (!LabelValid(label, /*decoded=*/false, be_strict)) {
      error = true;
    }
    labels.push_back(std::move(label));
    // The first invalid label ends the loop, and no later label is examined.
    if (error) break;
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  if (error) {
    return Fail(
        "domain-to-ASCII: the domain is not a valid internationalized domain "
        "name");
  }
  // CheckBidi: in a Bidi domain name every label obeys the Bidi rule.
  const bool bidi_domain =
      std::any_of(labels.begin(), labels.end(), [](const std::u32string& l) {
        return std::any_of(l.begin(), l.end(), IsRtlChar);
      });
  if (bidi_domain) {
    for (const auto& l : labels) {
      if (!BidiRuleOk(l)) {
        return Fail("domain-to-ASCII: a label breaks the Bidi rule");
      }
    }
  }
  // ToASCII.
  std::string out;
  std::string encoded;
  std::size_t total = 0;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out.push_back('.');
    const auto& l = labels[i];
    std::size_t label_len = 0;
    // ASCII labels are written as they are. Other labels become "xn--" plus their Punycode, so "ü"
    // becomes "xn--tda".
    if (AllAscii(l)) {
      for (char32_t c : l) out.push_back(static_cast<char>(c));
      label_len = l.size();
    } else {
      if (!url_internal::PunycodeEncode(l, encoded)) {
        return Fail("domain-to-ASCII: Punycode overflow");
      }
      out += "xn--";
      out += encoded;
      label_len = 4 + encoded.size();
    }
    if (be_strict) {
      // The empty last label after a trailing dot is the root. It is exempt from the length rules
      // and not counted, so "a.b." counts 1 + 2 = 3.
      const bool root = i + 1 == labels.size() && l.empty() && i > 0;
      if (!root && (label_len == 0 || label_len > 63)) {
        return Fail("domain-to-ASCII: a label is empty or longer than 63");
      }
      if (!root) total += label_len + (i > 0 ? 1 : 0);
    }
  }
  // total is the length without any trailing dot, and it must be from 1 to 253.
  if (be_strict && (total == 0 || total > 253)) {
    return Fail("domain-to-ASCII: the domain is empty or longer than 253");
  }
  // Without be_strict, a domain whose code points are all ignored maps to "" and fails here.
  if (out.empty()) return Fail("domain-to-ASCII: the domain is empty");
  return out;
}

}  // namespace halvora
