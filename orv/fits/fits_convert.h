// FITS element conversion: the big-endian codec of every BITPIX, the value conversions, the
// choice of the BSCALE/BZERO scaling, the element loops of reading and writing and the one
// dispatch from a BITPIX value to the loops compiled for it.
#ifndef ORV_FITS_FITS_CONVERT_H
#define ORV_FITS_FITS_CONVERT_H

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>

#include "orv/fits/fits_exception.h"
#include "orv/lanes.h"

namespace orv {

// ---------------------------------------------------------------------------------------------
// BITPIX values.

// The BITPIX values an image may have: 8, 16, 32, -32 and -64.
constexpr bool isFitsBitpix(long bitpix) {
  return bitpix == 8 || bitpix == 16 || bitpix == 32 || bitpix == -32 || bitpix == -64;
}

// Bytes of one element of the given BITPIX: |BITPIX| / 8.
constexpr int fitsBytesPerElement(int bitpix) { return bitpix < 0 ? -bitpix / 8 : bitpix / 8; }

// Calls f(std::integral_constant<int, BITPIX>{}) with the compile-time value of a legal
// BITPIX, so that f can instantiate the loops of that BITPIX; any other value is refused with
// the "illegal BITPIX" FitsException.
template <class F>
decltype(auto) withFitsBitpix(int bitpix, F&& f) {
  switch (bitpix) {
    case 8:
      return f(std::integral_constant<int, 8>{});
    case 16:
      return f(std::integral_constant<int, 16>{});
    case 32:
      return f(std::integral_constant<int, 32>{});
    case -32:
      return f(std::integral_constant<int, -32>{});
    case -64:
      return f(std::integral_constant<int, -64>{});
    default:
      throw FitsException("illegal BITPIX");
  }
}

// ---------------------------------------------------------------------------------------------
// Raw elements: big-endian in the file, of the type that BITPIX names.

inline std::uint16_t fitsByteSwap(std::uint16_t v) { return __builtin_bswap16(v); }
inline std::uint32_t fitsByteSwap(std::uint32_t v) { return __builtin_bswap32(v); }
inline std::uint64_t fitsByteSwap(std::uint64_t v) { return __builtin_bswap64(v); }

template <int BITPIX>
struct FitsRawType;
template <>
struct FitsRawType<8> {
  using type = std::uint8_t;  // BITPIX 8 is unsigned
  using bits = std::uint8_t;
};
template <>
struct FitsRawType<16> {
  using type = std::int16_t;
  using bits = std::uint16_t;
};
template <>
struct FitsRawType<32> {
  using type = std::int32_t;
  using bits = std::uint32_t;
};
template <>
struct FitsRawType<-32> {
  using type = float;
  using bits = std::uint32_t;
};
template <>
struct FitsRawType<-64> {
  using type = double;
  using bits = std::uint64_t;
};

// Loads the element of type BITPIX that begins at src (any alignment).
template <int BITPIX>
inline typename FitsRawType<BITPIX>::type loadFitsRaw(const unsigned char* src) {
  using Bits = typename FitsRawType<BITPIX>::bits;
  Bits b;
  std::memcpy(&b, src, sizeof b);
  if constexpr (sizeof(Bits) > 1 && std::endian::native == std::endian::little) b = fitsByteSwap(b);
  return std::bit_cast<typename FitsRawType<BITPIX>::type>(b);
}

// Stores v big-endian at dst (any alignment).
template <int BITPIX>
inline void storeFitsRaw(unsigned char* dst, typename FitsRawType<BITPIX>::type v) {
  using Bits = typename FitsRawType<BITPIX>::bits;
  Bits b = std::bit_cast<Bits>(v);
  if constexpr (sizeof(Bits) > 1 && std::endian::native == std::endian::little) b = fitsByteSwap(b);
  std::memcpy(dst, &b, sizeof b);
}

// ---------------------------------------------------------------------------------------------
// Value conversions with defined results for every input: converting to an integer type
// truncates toward zero, maps NaN to 0 and saturates values outside the target's range.

template <class T, class V>
inline T fitsConvert(V v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else if constexpr (std::is_floating_point_v<V>) {
    if (std::isnan(v)) return T(0);
    // The bounds of T are exact doubles for every integer type up to 32 bits; for wider
    // types the upper test is against 2^63, which is exact as well.
    constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double hiExclusive = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
    if (v <= lo) return std::numeric_limits<T>::min();
    if (v >= hiExclusive) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<V, bool>) {
    return static_cast<T>(v);
  } else {
    if (std::cmp_less(v, std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (std::cmp_greater(v, std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(v);
  }
}

// Conversion of an array element to the element type of BITPIX for writing. Floating-point
// values going to an integer BITPIX are first truncated to a signed 32-bit integer (NaN 0,
// saturating), of which the low 8 or 16 bits are kept; integers keep their low bits.
template <int BITPIX, class E>
inline typename FitsRawType<BITPIX>::type toFitsRaw(E e) {
  using R = typename FitsRawType<BITPIX>::type;
  if constexpr (std::is_floating_point_v<R>) {
    return static_cast<R>(e);
  } else if constexpr (std::is_floating_point_v<E>) {
    return static_cast<R>(fitsConvert<std::int32_t>(static_cast<double>(e)));
  } else {
    return static_cast<R>(e);  // modular: the low bits are kept
  }
}

// The range of floating-point elements that an integer BITPIX holds, in the element's own type:
// truncated toward zero, an element lies in the raw type's range [min, max] when min - 1 < e <
// max + 1. Both bounds are exact in E, but for a float and BITPIX 32, where min - 1 is no float:
// there the next float above it, min itself, is the lower bound, and it is included.
template <int BITPIX, class E>
struct FitsStoreBounds {
  using R = typename FitsRawType<BITPIX>::type;
  static constexpr double below = static_cast<double>(std::numeric_limits<R>::min()) - 1.0;
  static constexpr double above = static_cast<double>(std::numeric_limits<R>::max()) + 1.0;
  static constexpr bool lowIncluded = static_cast<double>(static_cast<E>(below)) != below;
  static constexpr E low = static_cast<E>(lowIncluded ? below + 1.0 : below);
  static constexpr E high = static_cast<E>(above);
  static_assert(static_cast<double>(high) == above &&
                static_cast<double>(low) == (lowIncluded ? below + 1.0 : below));
};

// The range test of FitsStoreBounds on x, an element or a vector of elements (then a vector of
// lane masks). Both compares are made (& rather than &&), which lets loops of them vectorize;
// comparisons with NaN are false.
template <int BITPIX, class E, class X>
inline auto fitsInStoreRange(X x) {
  using B = FitsStoreBounds<BITPIX, E>;
  if constexpr (B::lowIncluded)
    return (x >= B::low) & (x < B::high);
  else
    return (x > B::low) & (x < B::high);
}

// The magnitude from which a finite double rounds to an infinite float: 2^128 - 2^103, halfway
// between the largest float and 2^128 (a tie, rounded to the even 2^128).
inline constexpr double kFitsFloatOverflow = 3.4028235677973366e38;

// Whether the element keeps its value stored as BITPIX: an integer BITPIX takes an element whose
// truncation toward zero lies in the raw type's range (0 to 255 for BITPIX 8), and no NaN; a
// floating-point BITPIX takes every element but a finite double that rounds to an infinite float
// at BITPIX -32 (infinities and NaN keep their meaning).
template <int BITPIX, class E>
inline bool fitsStorable(E e) {
  using R = typename FitsRawType<BITPIX>::type;
  if constexpr (std::is_same_v<R, float> && std::is_same_v<E, double>) {
    const double magnitude = std::fabs(e);
    return (magnitude < kFitsFloatOverflow) | (magnitude > std::numeric_limits<double>::max()) |
           (magnitude != magnitude);
  } else if constexpr (std::is_floating_point_v<R> || std::is_same_v<E, bool>)
    return true;
  else if constexpr (std::is_floating_point_v<E>)
    return fitsInStoreRange<BITPIX, E>(e);
  else
    return std::in_range<R>(e);
}

// Whether some element of type E is refused as BITPIX (fitsStorable false).
template <int BITPIX, class E>
constexpr bool fitsStoreMayRefuse() {
  using R = typename FitsRawType<BITPIX>::type;
  if constexpr (std::is_same_v<R, float> && std::is_same_v<E, double>)
    return true;
  else if constexpr (std::is_floating_point_v<R> || std::is_same_v<E, bool>)
    return false;
  else if constexpr (std::is_floating_point_v<E>)
    return true;
  else
    return !std::in_range<R>(std::numeric_limits<E>::min()) ||
           !std::in_range<R>(std::numeric_limits<E>::max());
}

// An element that a write refuses: its BITPIX, the value and the pixel as text, and whether it is
// a NaN (which BITPIX has no BLANK value for); else it lies outside BITPIX's range.
struct FitsRefusedValue {
  int bitpix;
  std::string value, pixel;
  bool isNan;
  // "cannot write value V of pixel P", " to file 'NAME'" when a file is named, and the reason.
  std::string message(const std::string& file = "") const;
};

// The element as text for a message: the shortest text that reads back as it.
template <class E>
std::string fitsValueText(E e) {
  if constexpr (std::is_same_v<E, bool>) {
    return e ? "1" : "0";
  } else {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, e).ptr;
    return std::string(text, end);
  }
}

// ---------------------------------------------------------------------------------------------
// Scaling of raw values with BSCALE and BZERO, chosen once per read.

enum class FitsScalePath { plain, wholeNumber, real };

struct FitsScaling {
  FitsScalePath path;
  double bscale, bzero;
  std::int64_t intScale, intZero;  // valid on the whole-number path
};

// plain when bscale is 1 and bzero 0; whole-number when both are whole numbers that fit a
// 32-bit int; real otherwise (NaN never counts as a whole number).
FitsScaling chooseFitsScaling(double bscale, double bzero);

// The BLANK card of an integer image: the raw (unscaled) value that marks undefined pixels.
// Read into floating-point elements, those pixels become NaN; integer elements keep them.
struct FitsBlank {
  bool present = false;
  std::int64_t raw = 0;
};

// How the raw elements of one read become values: the BITPIX that names their type, the scaling
// path chosen from BSCALE and BZERO, and the BLANK value that marks undefined pixels (present only
// when some raw element can hold it).
struct FitsReadConversion {
  int bitpix;
  FitsScaling scaling;
  FitsBlank blank;
};

// The conversion of a read of an image with these BITPIX, BSCALE and BZERO and the value of its
// BLANK card (none without one). The one place where the header's values become a conversion:
// a BLANK counts only for an integer BITPIX, and only when the raw type can hold it.
FitsReadConversion fitsReadConversion(int bitpix, double bscale, double bzero, FitsBlank blank = {});

// Whether the raw type of an integer BITPIX holds the BLANK value raw (false for a floating-point
// BITPIX, which marks undefined pixels by NaN).
bool fitsHoldsBlank(int bitpix, std::int64_t raw);

// The refusal of a write into file `file` at an integer BITPIX whose raw type cannot hold the
// header's BLANK value raw: "cannot write file 'F': its BLANK value 40000 lies outside BITPIX 16,
// which holds -32768 to 32767".
std::string fitsBlankRefusal(int bitpix, std::int64_t raw, const std::string& file);

// ---------------------------------------------------------------------------------------------
// Element loops: a run is `count` elements at `out` (or `in`), `step` elements apart; the raw
// elements are contiguous and big-endian at `src` (or `dst`). They are the hot path of every
// read and write, compiled where arrays are read or written.

namespace detail {

// How the values of one read are computed, the scaling path refined by BITPIX. On the
// whole-number path, 8- and 16-bit raw values are scaled in 32-bit integers when no result
// can leave their range, by an addition alone when BSCALE is 1, and in 64-bit integers
// otherwise: the same integers every way, but the 32-bit loops vectorize.
enum class FitsArithmetic { plain, offsetInt32, wholeInt32, wholeInt64, wholeDouble, real };

template <FitsArithmetic A, class T, class R>
inline T fitsScaledValue(R raw, const FitsScaling& s) {
  if constexpr (A == FitsArithmetic::plain) {
    return fitsConvert<T>(raw);
  } else if constexpr (A == FitsArithmetic::offsetInt32) {
    return fitsConvert<T>(static_cast<std::int32_t>(raw) + static_cast<std::int32_t>(s.intZero));
  } else if constexpr (A == FitsArithmetic::wholeInt32) {
    return fitsConvert<T>(static_cast<std::int32_t>(raw) * static_cast<std::int32_t>(s.intScale) +
                          static_cast<std::int32_t>(s.intZero));
  } else if constexpr (A == FitsArithmetic::wholeInt64) {
    return fitsConvert<T>(static_cast<std::int64_t>(raw) * s.intScale + s.intZero);
  } else if constexpr (A == FitsArithmetic::wholeDouble) {
    return fitsConvert<T>(static_cast<double>(raw) * static_cast<double>(s.intScale) +
                          static_cast<double>(s.intZero));
  } else {
    return fitsConvert<T>(static_cast<double>(raw) * s.bscale + s.bzero);
  }
}

// The loops go a block of kFitsBlock elements at a time: the block's raw elements are put in
// the machine's byte order by vectors of shifts and ors (which every x86-64 has; g++ leaves a
// loop of 32- and 64-bit byte swaps scalar, as the baseline has no byte shuffle), and converted
// in a local array that nothing else can alias, by a loop of a trip count the compiler knows
// and without a check for overlap, which g++'s -O2 cost model vectorizes. The elements after
// the last whole block go one by one.
constexpr long kFitsBlock = 16;

// 16-byte vectors of raw elements, and the swap of the bytes of each lane.
using FitsLanes16 = lanes::Vector<std::uint16_t, 8>;
using FitsLanes32 = lanes::Vector<std::uint32_t, 4>;
using FitsLanes64 = lanes::Vector<std::uint64_t, 2>;

inline FitsLanes16 fitsSwapLanes(FitsLanes16 v) { return (v << 8) | (v >> 8); }
inline FitsLanes32 fitsSwapLanes(FitsLanes32 v) {
  v = reinterpret_cast<FitsLanes32>(fitsSwapLanes(reinterpret_cast<FitsLanes16>(v)));
  return (v << 16) | (v >> 16);
}
inline FitsLanes64 fitsSwapLanes(FitsLanes64 v) {
  v = reinterpret_cast<FitsLanes64>(fitsSwapLanes(reinterpret_cast<FitsLanes32>(v)));
  return (v << 32) | (v >> 32);
}

// Copies a block of kFitsBlock raw elements of BITPIX from `from` to `to` (any alignment),
// reversing the bytes of each element on a little-endian machine: from the file's order to
// the machine's, or back.
template <int BITPIX>
inline void swapFitsBlock(unsigned char* to, const unsigned char* from) {
  using Bits = typename FitsRawType<BITPIX>::bits;
  constexpr long blockBytes = kFitsBlock * static_cast<long>(sizeof(Bits));
  if constexpr (sizeof(Bits) == 1 || std::endian::native != std::endian::little) {
    std::memcpy(to, from, blockBytes);
  } else {
    using Lanes = std::conditional_t<sizeof(Bits) == 2, FitsLanes16,
                                     std::conditional_t<sizeof(Bits) == 4, FitsLanes32, FitsLanes64>>;
    for (long k = 0; k < blockBytes; k += sizeof(Lanes)) {
      Lanes v;
      std::memcpy(&v, from + k, sizeof v);
      v = fitsSwapLanes(v);
      std::memcpy(to + k, &v, sizeof v);
    }
  }
}

// Stores block[0 ... kFitsBlock - 1] at out[0], out[step], ...
template <class T>
inline void putFitsBlock(T* out, long step, const T (&block)[kFitsBlock]) {
  if (step == 1) {
    std::memcpy(out, block, sizeof block);
  } else {
    for (long j = 0; j < kFitsBlock; ++j) out[j * step] = block[j];
  }
}

// The loops read the scaling from a local copy, which no store to out can alias, so that it
// stays in registers.
template <int BITPIX, FitsArithmetic A, class T>
inline void convertFitsRun(T* out, long step, const unsigned char* src, long count,
                           const FitsScaling& scaling) {
  using Raw = typename FitsRawType<BITPIX>::type;
  constexpr long bytes = fitsBytesPerElement(BITPIX);
  const FitsScaling s = scaling;
  const long blocked = count - count % kFitsBlock;
  for (long i = 0; i < blocked; i += kFitsBlock) {
    T block[kFitsBlock];
    if constexpr (bytes <= 2) {
      // 8- and 16-bit elements are swapped within the loop, which g++ vectorizes
      for (long j = 0; j < kFitsBlock; ++j)
        block[j] = fitsScaledValue<A, T>(loadFitsRaw<BITPIX>(src + (i + j) * bytes), s);
    } else {
      Raw raw[kFitsBlock];
      swapFitsBlock<BITPIX>(reinterpret_cast<unsigned char*>(raw), src + i * bytes);
      for (long j = 0; j < kFitsBlock; ++j) block[j] = fitsScaledValue<A, T>(raw[j], s);
    }
    putFitsBlock(out + i * step, step, block);
  }
  for (long i = blocked; i < count; ++i)
    out[i * step] = fitsScaledValue<A, T>(loadFitsRaw<BITPIX>(src + i * bytes), s);
}

// The same into floating-point elements of an integer BITPIX with a BLANK value `blank` of its
// raw type: elements whose raw value is blank become NaN. Every element is scaled and then
// replaced, so that the loop stays one of selects.
template <int BITPIX, FitsArithmetic A, class T>
inline void convertFitsRunWithBlank(T* out, long step, const unsigned char* src, long count,
                                    const FitsScaling& scaling, typename FitsRawType<BITPIX>::type blank) {
  static_assert(std::is_floating_point_v<T> && BITPIX > 0);
  constexpr long bytes = fitsBytesPerElement(BITPIX);
  constexpr T undefined = std::numeric_limits<T>::quiet_NaN();
  const FitsScaling s = scaling;
  for (long i = 0; i < count; ++i) {
    const auto raw = loadFitsRaw<BITPIX>(src + i * bytes);
    const T value = fitsScaledValue<A, T>(raw, s);
    out[i * step] = raw == blank ? undefined : value;
  }
}

// Whether some of the kFitsBlock floating-point elements at in is not storable as BITPIX: the
// range test over 16-byte vectors of them, the lane masks or-ed together.
template <int BITPIX, class E>
inline bool fitsBlockRefused(const E* in) {
  constexpr int width = 16 / sizeof(E);
  using Lanes = lanes::Vector<E, width>;
  using Mask = decltype(fitsInStoreRange<BITPIX, E>(Lanes{}));
  Mask refused = {};
  for (long k = 0; k < kFitsBlock; k += width) {
    Lanes v;
    std::memcpy(&v, in + k, sizeof v);
    refused |= ~fitsInStoreRange<BITPIX, E>(v);
  }
  for (int lane = 0; lane < width; ++lane)
    if (refused[lane] != 0) return true;
  return false;
}

// Whether some of the kFitsBlock doubles at in lies beyond the float range (a finite magnitude
// from kFitsFloatOverflow up): the test over 16-byte vectors of them, the lane masks or-ed together.
inline bool fitsBlockBeyondFloat(const double* in) {
  constexpr int width = 2;
  using Lanes = lanes::Vector<double, width>;
  constexpr double largest = std::numeric_limits<double>::max();
  using Mask = decltype(Lanes{} < Lanes{});
  Mask beyond = {};
  for (long k = 0; k < kFitsBlock; k += width) {
    Lanes v;
    std::memcpy(&v, in + k, sizeof v);
    beyond |= ((v >= kFitsFloatOverflow) & (v <= largest)) | ((v <= -kFitsFloatOverflow) & (v >= -largest));
  }
  for (int lane = 0; lane < width; ++lane)
    if (beyond[lane] != 0) return true;
  return false;
}

// The elements of a run of `count` that the fast loop found some not storable in: an element that
// fitsStorable refuses is, when it is a NaN and the image has a BLANK value, given the BLANK value
// in raw; else its index is returned. count when every element is stored.
template <int BITPIX, class E>
[[gnu::cold, gnu::noinline]] long markUndefinedFitsRaw(typename FitsRawType<BITPIX>::type* raw, const E* in,
                                                       long step, long count, const FitsBlank& blank) {
  using Raw = typename FitsRawType<BITPIX>::type;
  for (long j = 0; j < count; ++j) {
    const E e = in[j * step];
    if (fitsStorable<BITPIX>(e)) continue;
    if constexpr (std::is_floating_point_v<E>) {
      if (std::isnan(e) && blank.present) {
        raw[j] = static_cast<Raw>(blank.raw);
        continue;
      }
    }
    return j;
  }
  return count;
}

// Stores the run as raw elements of BITPIX, big-endian at dst; returns the number of elements
// stored, less than count when the element of that index cannot be stored (fitsStorable false,
// and no NaN turned into the BLANK value): the elements of its block are then not stored.
//
// Where an element may be refused, each block is tested as it is converted, by compares that
// vectorize as the conversion does; a block that holds a refused element is looked at again off
// the hot path. An element inside the range is truncated to a 32-bit integer whose low bits are
// kept, the conversion of toFitsRaw, bit for bit.
template <int BITPIX, class E>
inline long storeFitsRun(unsigned char* dst, const E* in, long step, long count,
                         const FitsBlank& blank = {}) {
  using Raw = typename FitsRawType<BITPIX>::type;
  constexpr long bytes = fitsBytesPerElement(BITPIX);
  constexpr bool mayRefuse = fitsStoreMayRefuse<BITPIX, E>();
  const long blocked = count - count % kFitsBlock;
  for (long i = 0; i < blocked; i += kFitsBlock) {
    Raw raw[kFitsBlock];
    bool refused = false;
    if constexpr (mayRefuse && std::is_floating_point_v<Raw>) {
      // Doubles as floats, rounded as ever: a block that holds one beyond the float range is
      // looked at again and not stored.
      if (step == 1) {
        refused = detail::fitsBlockBeyondFloat(in + i);
#pragma GCC unroll 1
        for (long j = 0; j < kFitsBlock; ++j) raw[j] = static_cast<Raw>(in[i + j]);
      } else {
        for (long j = 0; j < kFitsBlock; ++j) {
          const E e = in[(i + j) * step];
          refused |= !fitsStorable<BITPIX>(e);
          raw[j] = static_cast<Raw>(e);
        }
      }
    } else if constexpr (mayRefuse && std::is_floating_point_v<E>) {
      // An element outside the range is converted as 0, its block then looked at again. The test
      // goes by vectors, and the conversion loop is kept rolled, which g++ vectorizes where it
      // would leave the loop unrolled whole scalar.
      if (step == 1) {
        refused = detail::fitsBlockRefused<BITPIX>(in + i);
#pragma GCC unroll 1
        for (long j = 0; j < kFitsBlock; ++j) {
          const E e = in[i + j];
          raw[j] = static_cast<Raw>(static_cast<std::int32_t>(fitsInStoreRange<BITPIX, E>(e) ? e : E(0)));
        }
      } else {
        for (long j = 0; j < kFitsBlock; ++j) {
          const E e = in[(i + j) * step];
          refused |= !fitsStorable<BITPIX>(e);
          raw[j] = toFitsRaw<BITPIX>(e);
        }
      }
    } else if constexpr (mayRefuse) {
      // Integers: the tests as ints or-ed together, in a loop kept rolled as above.
      int outside = 0;
#pragma GCC unroll 1
      for (long j = 0; j < kFitsBlock; ++j) {
        const E e = in[(i + j) * step];
        outside |= static_cast<int>(fitsStorable<BITPIX>(e)) ^ 1;
        raw[j] = toFitsRaw<BITPIX>(e);
      }
      refused = outside != 0;
    } else {
      for (long j = 0; j < kFitsBlock; ++j) raw[j] = toFitsRaw<BITPIX>(in[(i + j) * step]);
    }
    if (mayRefuse && refused) {
      const long bad = markUndefinedFitsRaw<BITPIX>(raw, in + i * step, step, kFitsBlock, blank);
      if (bad < kFitsBlock) return i + bad;
    }
    swapFitsBlock<BITPIX>(dst + i * bytes, reinterpret_cast<const unsigned char*>(raw));
  }
  for (long i = blocked; i < count; ++i) {
    const E e = in[i * step];
    Raw raw;
    if constexpr (mayRefuse && std::is_floating_point_v<Raw>)
      raw = static_cast<Raw>(fitsStorable<BITPIX>(e) ? e : E(0));
    else
      raw = toFitsRaw<BITPIX>(e);
    if (mayRefuse && !fitsStorable<BITPIX>(e) && markUndefinedFitsRaw<BITPIX>(&raw, &e, 1, 1, blank) == 0)
      return i;
    storeFitsRaw<BITPIX>(dst + i * bytes, raw);
  }
  return count;
}

// Calls f(std::integral_constant<FitsArithmetic, A>{}) with the arithmetic of a read of raw
// elements of the given BITPIX scaled by s.
template <int BITPIX, class F>
inline void withFitsArithmetic(const FitsScaling& s, F&& f) {
  using A = FitsArithmetic;
  switch (s.path) {
    case FitsScalePath::plain:
      return f(std::integral_constant<A, A::plain>{});
    case FitsScalePath::wholeNumber:
      if constexpr (BITPIX == 8 || BITPIX == 16) {
        // |raw| <= 255 or 32768; |intScale| and |intZero| fit a 32-bit int.
        constexpr std::int64_t largestRaw = BITPIX == 8 ? 255 : 32768;
        const std::int64_t largest = largestRaw * (s.intScale < 0 ? -s.intScale : s.intScale) +
                                     (s.intZero < 0 ? -s.intZero : s.intZero);
        if (largest > std::numeric_limits<std::int32_t>::max())
          return f(std::integral_constant<A, A::wholeInt64>{});
        if (s.intScale == 1) return f(std::integral_constant<A, A::offsetInt32>{});
        return f(std::integral_constant<A, A::wholeInt32>{});
      } else {
        return f(std::integral_constant<A, A::wholeDouble>{});
      }
    case FitsScalePath::real:
      return f(std::integral_constant<A, A::real>{});
  }
}

}  // namespace detail

}  // namespace orv

#endif
