/*
 * Checks, to the exact value, how a typed frequency becomes an oscillator increment and how a step
 * turns one text into the next. A text is read as a decimal number from its first nine characters,
 * and that number is scaled to a signed 32-bit phase increment. A step reads its text by the same
 * nine-character rule, scales the value and prints it with three decimals, so one result can serve
 * as the next input. Most tests are tables of input and expected output, compared without
 * tolerance. The C locale is the one piece of process state changed here, and its test puts it
 * back.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "synth/decimal.h"
#include "synth/exact_scaling.h"
#include "synth/frequency.h"
#include "synth/steps.h"

namespace {

TEST(ReadDecimal, ReadsTheDecimalSyntaxAndStopsAtTheFirstMisfit) {
  struct Row {
    const char* Text;
    double Value;
  };
  // An exponent counts only when it has digits, so "1e+" is 1. "0x10" is the 0 before the misfit
  // x. Values too large stop at DBL_MAX instead of becoming infinite.
  const Row rows[] = {
      {"1000", 1000.0}, {"1e3", 1000.0}, {"1E+3", 1000.0}, {"  \t\n440", 440.0}, {"+5", 5.0},
      {"-1000", -1000.0}, {".5", 0.5}, {"5.", 5.0}, {"-.25e1", -2.5}, {"1,5", 1.0},
      {"1.5.3", 1.5}, {"12abc", 12.0}, {"1e", 1.0}, {"1e+", 1.0}, {"1e-x", 1.0},
      {"2e-3", 0.002}, {"0.1", 0.1}, {"", 0.0}, {"abc", 0.0}, {".", 0.0},
      {"-", 0.0}, {"+.e5", 0.0}, {"inf", 0.0}, {"-infinity", 0.0}, {"nan", 0.0},
      {"0x10", 0.0}, {"0X1p3", 0.0}, {" 7", 7.0}, {"1 2", 1.0},
      {"1e999", DBL_MAX}, {"-1e999", -DBL_MAX}, {"123456789012345678901234567890e300", DBL_MAX},
      {"1e-999", 0.0}, {"0.0000001e-330", 0.0}, {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"1e-320", 1e-320}, {"0e99999999999999999999", 0.0}, {"1e-99999999999999999999", 0.0},
      {"1e99999999999999999999", DBL_MAX},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ReadDecimal(row.Text), row.Value) << '"' << row.Text << '"';
  }
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a zero needs its own check.
  EXPECT_TRUE(std::signbit(ReadDecimal("-0")));
  EXPECT_TRUE(std::signbit(ReadDecimal("-1e-999")));
}

TEST(ReadDecimal, IgnoresTheCommaLocale) {
  // A later setlocale call may overwrite the returned text, hence the copy.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr && std::setlocale(LC_NUMERIC, "de_DE") == nullptr) {
    GTEST_SKIP() << "no German locale installed";
  }
  // The results are gathered under the comma locale and compared after it is restored, so a failed
  // check cannot leave that locale to later tests.
  const double comma = ReadDecimal("1,5");
  const double point = ReadDecimal("1.5");
  const std::string formatted = FormatFrequency(1059.4630943592953);
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(comma, 1.0);
  EXPECT_EQ(point, 1.5);
  EXPECT_EQ(formatted, "1059.463");
}

// The cut comes before the number is read: "1200000000.000" becomes "120000000", leading blanks
// use up places, and "1.2345678e3" loses its exponent.
TEST(FrequencyText, OnlyTheFirstNineCharactersCount) {
  EXPECT_EQ(ReadFrequencyText("12345678901"), 123456789.0);
  EXPECT_EQ(ReadFrequencyText("1200000000.000"), 120000000.0);
  EXPECT_EQ(ReadFrequencyText("    1000"), 1000.0);
  EXPECT_EQ(ReadFrequencyText("         1000"), 0.0);
  EXPECT_EQ(ReadFrequencyText("1.2345678e3"), 1.2345678);
}

TEST(FrequencyText, GivesTheKnownIncrements) {
  struct Row {
    const char* Text;
    std::int32_t Increment;
  };
  // The increment is f * 2^29 / 44100, truncated toward zero and wrapped to 32 bits. 1000 gives
  // 12173943.58, hence 12173943; 200000 gives 2434788716, which less 2^32 is -1860178580.
  const Row rows[] = {
      {"1000", 12173943}, {"1e3", 12173943}, {"440", 5356535}, {"1", 12173}, {"0.5", 6086},
      {"11025", 1 << 27}, {"22050", 1 << 28}, {"44100", 1 << 29}, {"-1000", -12173943},
      {"200000", -1860178580}, {"", 0}, {"abc", 0}, {"1,5", 12173}, {"12345678901", -282569405},
      // Here a double division rounds the quotient up to the next integer.
      {"90321958", 62793200},
  };
  NoiseRandom random;
  auto tables = std::make_unique<WaveTables>();
  BuildWaveTables(*tables, random, 1);
  Oscillator oscillator(*tables, random);
  for (const Row& row : rows) {
    // A recognisable phase shows that changing the frequency leaves the running position alone.
    oscillator.PhaseAccumulator = 0x1234u;
    UpdateIncrement(oscillator, row.Text);
    EXPECT_EQ(oscillator.PhaseIncrement, row.Increment) << '"' << row.Text << '"';
    EXPECT_EQ(oscillator.PhaseAccumulator, 0x1234u);
  }
}

TEST(Increment, IsTheExactQuotientWhereDoubleDivisionIsNot) {
  // Just below an integer quotient: a double division lands on the integer.
  const double f = 90321958.0;
  // Both multiplications are by powers of two and therefore exact; only the division rounds. The
  // true quotient is 1/11025 below 1099574420977, less than half the spacing of doubles at that
  // size.
  const double inDouble = f * 8192 * 65536 / 44100;
  EXPECT_EQ(inDouble, 1099574420977.0);
  EXPECT_EQ(IncrementForFrequency(f), static_cast<std::int32_t>(1099574420976LL - 256LL * 4294967296LL));
  // This frequency is 11025 higher, which adds exactly 2^27 to the quotient and keeps the same
  // awkward fraction: 62793200 + 134217728 = 197010928.
  EXPECT_EQ(IncrementForFrequency(90332983.0), 197010928);
}

// The quotient leaves the int64 range near 7.58e14, so 7.6e14 lies just beyond it. A negative
// frequency gives the negated increment, and infinities and NaN give 0.
TEST(Increment, OutOfTheUsualRange) {
  struct Row {
    double F;
    std::int32_t Increment;
  };
  // Beyond the int64 range the exact quotient is still reduced modulo 2^32.
  const Row rows[] = {
      {0.0, 0}, {-0.0, 0}, {1e-5, 0}, {4.9406564584124654e-324, 0}, {9.313225746154785e-10, 0},
      {123456789.0, -282569405}, {7.6e14, 1451134075}, {1e15, 779132389}, {-1e15, -779132389},
      {9007199254740992.0, 2086516538}, {1152921504606846976.0, 786144580}, {-1152921504606846976.0, -786144580},
      {1e20, -1762787031}, {1e30, 1201032578}, {-1e30, -1201032578}, {1e100, 1157790730},
      {0x1p+200, -1960297092}, {3e250, -1957570129}, {DBL_MAX, 282045924}, {-DBL_MAX, -282045924},
      // Either side of the largest product that fits 128 bits.
      {0x1.fffffffffffffp+93, 380216605}, {0x1.fffffffffffffp+94, 760433211}, {0x1.fffffffffffffp+95, 1520866423},
      {std::numeric_limits<double>::infinity(), 0}, {-std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Row& row : rows) EXPECT_EQ(IncrementForFrequency(row.F), row.Increment) << row.F;
  // Reading stops at DBL_MAX, so this text gets the increment of DBL_MAX and not the 0 of
  // infinity.
  EXPECT_EQ(IncrementForFrequency(ReadFrequencyText("1e999")), 282045924);
}

// The double nearest 0.7 lies slightly below it, so the product stays under 30870 and truncates to
// 30869. Counts beyond int64 saturate, and NaN gives 0.
TEST(SampleCount, ProductIsRoundedAtSixtyFourBitsThenTruncated) {
  struct Row {
    double Seconds;
    std::int64_t Count;
  };
  const Row rows[] = {
      {1.0, 44100}, {0.7, 30869}, {0.3, 13229}, {0.0, 0}, {-0.0, 0}, {2.5, 110250},
      {1.0 / 44100, 1}, {0.5 / 44100, 0}, {-1.0, -44100}, {-0.3, -13229},
      {48695.0, 2147449500}, {1e9, 44100000000000LL},
      // The exact product lies 2^-50 below 48274; at 64 bits it rounds up to it.
      {0x1.183ae2c41da0fp+0, 48274},
      {1e300, std::numeric_limits<std::int64_t>::max()}, {-1e300, std::numeric_limits<std::int64_t>::min()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<double>::quiet_NaN(), 0}, {4.9406564584124654e-324, 0},
  };
  for (const Row& row : rows) EXPECT_EQ(SampleCountForDuration(row.Seconds), row.Count) << row.Seconds;
  // 0.3 is where a double product would round up to 13230.
  EXPECT_EQ(static_cast<std::int64_t>(0.3 * 44100), 13230);
}

// Each step starts from the rounded text before it, so the rounding errors add up and the twelfth
// step shows 2000.001.
TEST(Steps, TwelveSemitonesFrom1000) {
  const char* expected[] = {"1059.463", "1122.462", "1189.207", "1259.921", "1334.840", "1414.214",
                            "1498.308", "1587.402", "1681.794", "1781.799", "1887.750", "2000.001"};
  std::string text = "1000";
  for (const char* step : expected) {
    text = StepFrequencyText(text, FrequencyStep::SemitoneUp);
    EXPECT_EQ(text, step);
  }
}

TEST(Steps, EightOctavesDownFrom1000) {
  // 15.625 halves to exactly 7.8125, a tie that goes to the even digit, 7.812; the next step
  // halves that text.
  const char* expected[] = {"500.000", "250.000", "125.000", "62.500", "31.250", "15.625", "7.812", "3.906"};
  std::string text = "1000";
  for (const char* step : expected) {
    text = StepFrequencyText(text, FrequencyStep::OctaveDown);
    EXPECT_EQ(text, step);
  }
}

TEST(Steps, SingleSteps) {
  struct Row {
    const char* Text;
    FrequencyStep Step;
    const char* Result;
  };
  // Doubling DBL_MAX overflows, which is why "1e999" steps up to "inf".
  const Row rows[] = {
      {"1000", FrequencyStep::SemitoneUp, "1059.463"},
      {"1059.463", FrequencyStep::SemitoneDown, "1000.000"},
      {"1059.463", FrequencyStep::OctaveUp, "2118.926"},
      {"-1000", FrequencyStep::OctaveUp, "-2000.000"},
      {"abc", FrequencyStep::OctaveUp, "0.000"},
      {"", FrequencyStep::SemitoneDown, "0.000"},
      {"600000000", FrequencyStep::OctaveUp, "1200000000.000"},
      {"1200000000.000", FrequencyStep::OctaveDown, "60000000.000"},  // read as 120000000
      {"1e15", FrequencyStep::OctaveUp, "2000000000000000.000"},
      {"-0", FrequencyStep::OctaveUp, "-0.000"},
      {"1e999", FrequencyStep::OctaveUp, "inf"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(StepFrequencyText(row.Text, row.Step), row.Result) << row.Text;
  }
}

TEST(FormatFrequency, PrintsLikePercentPointThreeLf) {
  struct Row {
    double Value;
    const char* Text;
  };
  // Only 7.8125 is a true tie; 7.8135 and 7.8145 have no exact binary form and round by the side
  // on which their doubles lie.
  const Row rows[] = {
      {7.8125, "7.812"}, {7.8135, "7.814"}, {7.8145, "7.814"}, {0.0005, "0.001"}, {0.00049, "0.000"}, {-0.0001, "-0.000"},
      {2.5e-4, "0.000"}, {1e15, "1000000000000000.000"}, {1e23, "99999999999999991611392.000"},
      {123.4565, "123.457"}, {-1.0, "-1.000"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatFrequency(row.Value), row.Text) << row.Value;

  const std::string largest = FormatFrequency(DBL_MAX);
  // DBL_MAX has 309 integer digits; the point and three decimals make 313.
  EXPECT_EQ(largest.size(), 313u);
  EXPECT_EQ(largest.substr(0, 10), "1797693134");
  EXPECT_EQ(largest.substr(309), ".000");
  EXPECT_EQ(FormatFrequency(-DBL_MAX).size(), 314u);
}

}  // namespace
