// Programs back from a recording: the signal, its pulses, its bits, the
// programs they spell, and the images checked and settled.
#include "tape_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include "bytes.h"
#include "image_check.h"
#include "listing.h"

namespace basforge {

namespace {

// ------------------------------------------------------------ the signal
constexpr double kPi = 3.14159265358979323846;
// A band-pass of the pulses' own frequency (a resonator, peak gain 1):
// offset, hum and rumble below it and hiss above it out, and no baseline
// that wanders with the bursts, as a plain high-pass leaves.
void BandPass(std::vector<float>* x, double centre, double q, int rate) {
    const double w0 = 2 * kPi * std::min(centre, 0.45 * rate) / rate, alpha = std::sin(w0) / (2 * q);
    const double a0 = 1 + alpha, b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w0) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& v : *x) {
        const double y = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = v, y2 = y1, y1 = y;
        v = static_cast<float>(y);
    }
}

// Below this rate a pulse (300 us) is too few samples for its swing to
// show in each: the recording is read at a multiple of its rate, the
// samples between its own interpolated (an 8000 Hz recording has 2.4 a
// pulse, and a sample may fall near a pulse's middle, where it swings
// least).
constexpr int kLeastReadingRate = 24000;
// The interpolation's reach: a sinc over this many samples either side,
// in a Hann window.
constexpr int kInterpolationTaps = 8;

// The recording at a multiple of its rate of at least kLeastReadingRate.
void ReadingRate(Sound* sound) {
    if (sound->rate <= 0 || sound->rate >= kLeastReadingRate) return;
    const int factor = (kLeastReadingRate + sound->rate - 1) / sound->rate;
    // The weights of each phase between two samples, once.
    std::vector<std::vector<float>> weights(static_cast<std::size_t>(factor));
    for (int phase = 0; phase < factor; ++phase)
        for (int k = -kInterpolationTaps + 1; k <= kInterpolationTaps; ++k) {
            const double t = k - static_cast<double>(phase) / factor;  // from the output to input sample floor + k
            const double sinc = t == 0 ? 1 : std::sin(kPi * t) / (kPi * t);
            const double hann = 0.5 + 0.5 * std::cos(kPi * t / kInterpolationTaps);
            weights[static_cast<std::size_t>(phase)].push_back(static_cast<float>(sinc * hann));
        }
    for (std::vector<float>& channel : sound->channels) {
        const std::vector<float> x = std::move(channel);
        std::vector<float> y(x.size() * static_cast<std::size_t>(factor));
        const auto n = static_cast<std::ptrdiff_t>(x.size());
        for (std::ptrdiff_t i = 0; i < n; ++i)
            for (int phase = 0; phase < factor; ++phase) {
                const std::vector<float>& w = weights[static_cast<std::size_t>(phase)];
                double v = 0;
                for (int k = -kInterpolationTaps + 1; k <= kInterpolationTaps; ++k) {
                    const std::ptrdiff_t at = i + k;
                    if (at >= 0 && at < n)
                        v += w[static_cast<std::size_t>(k + kInterpolationTaps - 1)] * x[static_cast<std::size_t>(at)];
                }
                y[static_cast<std::size_t>(i) * static_cast<std::size_t>(factor) + static_cast<std::size_t>(phase)] =
                    static_cast<float>(v);
            }
        channel = std::move(y);
    }
    sound->rate *= factor;
}

// The channel that carries the pulses (the most of their band's energy),
// filtered to their band: about 3.3 kHz, the ZX81's 150 us halves.  The
// channels are filtered where they are, and the others let go.
std::vector<float> PulseBand(Sound* sound) {
    std::vector<float> best;
    double best_energy = -1;
    for (std::vector<float>& x : sound->channels) {
        BandPass(&x, 3333, 1.2, sound->rate);
        BandPass(&x, 3333, 1.2, sound->rate);
        double energy = 0;
        for (float v : x) energy += static_cast<double>(v) * v;
        if (energy > best_energy) {
            best_energy = energy;
            best.swap(x);
        }
        std::vector<float>().swap(x);
    }
    sound->channels.clear();
    return best;
}

// The level around each sample: the swing of the nearest pulses before or
// after it, fading with time (a few bits' worth), and never below half
// the level over seconds (the peak a fifth of the 10 ms blocks within
// 0.75 s either side reach, which a click or a burst of junk moves
// little), so that hiss in the silence beside a program is not taken for
// weak pulses.
std::vector<float> LevelAround(const std::vector<float>& x, int rate) {
    const std::size_t n = x.size();
    std::vector<float> level(n, 0);
    const std::size_t block = std::max<std::size_t>(1, static_cast<std::size_t>(rate / 100)),
                      blocks = (n + block - 1) / block;
    std::vector<float> peaks(blocks, 0);
    for (std::size_t i = 0; i < n; ++i) peaks[i / block] = std::max(peaks[i / block], std::fabs(x[i]));
    // (measured every 50 ms: it changes slowly)
    std::vector<float> far(blocks);
    constexpr std::size_t kAround = 75, kEvery = 5;
    std::vector<float> window;
    for (std::size_t b = 0; b < blocks; b += kEvery) {
        window.assign(peaks.begin() + static_cast<std::ptrdiff_t>(b > kAround ? b - kAround : 0),
                      peaks.begin() + static_cast<std::ptrdiff_t>(std::min(blocks, b + kAround + 1)));
        const std::size_t high = window.size() * 4 / 5;
        std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(high), window.end());
        std::fill(far.begin() + static_cast<std::ptrdiff_t>(b),
                  far.begin() + static_cast<std::ptrdiff_t>(std::min(blocks, b + kEvery)), window[high]);
    }
    const float near_decay = static_cast<float>(std::exp(-1.0 / (0.02 * rate)));
    float near = 0;
    for (std::size_t i = 0; i < n; ++i) level[i] = near = std::max(std::fabs(x[i]), near * near_decay);
    near = 0;
    for (std::size_t i = n; i-- > 0;) {
        near = std::max(std::fabs(x[i]), near * near_decay);
        level[i] = std::max({level[i], near, 0.5f * far[i / block]});
    }
    return level;
}

// The swing hiss reaches where there is no signal: the peaks of the
// quietest stretches (10 ms each) of the recording, as far as they are
// well below its typical level.
float NoisePeak(const std::vector<float>& x, int rate) {
    const std::size_t block = std::max<std::size_t>(1, static_cast<std::size_t>(rate / 100));
    std::vector<double> peaks;
    for (std::size_t at = 0; at < x.size(); at += block) {
        float peak = 0;
        for (std::size_t i = at; i < std::min(x.size(), at + block); ++i) peak = std::max(peak, std::fabs(x[i]));
        peaks.push_back(peak);
    }
    if (peaks.empty()) return 0;
    std::vector<double> sorted = peaks;
    std::sort(sorted.begin(), sorted.end());
    const double quiet = sorted[sorted.size() / 50], typical = sorted[sorted.size() / 2];
    return static_cast<float>(std::min(quiet, 0.25 * typical));
}

// The sample index of each upward swing: the signal passing +50% of the
// level around it (and above the hiss) after it last fell below as much
// the other way (the hysteresis keeps noise from counting twice; the
// filter's ringing after a burst reaches about a third of the level).
std::vector<std::size_t> UpwardSwings(const std::vector<float>& x, const std::vector<float>& level, float noise) {
    std::vector<std::size_t> swings;
    bool up = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float threshold = std::max(0.5f * level[i], 1.3f * noise);
        if (threshold <= 1e-6f) continue;
        if (!up && x[i] > threshold) {
            up = true;
            swings.push_back(i);
        } else if (up && x[i] < -threshold) {
            up = false;
        }
    }
    return swings;
}

double Median(std::vector<double> v, double fallback) {
    if (v.empty()) return fallback;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// ------------------------------------------------------------ bits
struct Bit {
    bool one = false;
    bool sure = true;
    std::size_t at = 0;  // sample of its first pulse
    float doubt = 0;     // a count's distance from 4 or 9, or how near the other value's fit comes
};

// A run of bits between silences.
struct Run {
    std::vector<Bit> bits;
    std::size_t first = 0, last = 0;  // samples
};

// The tape's own beat, measured from its swings: the pulse period (about
// 300 us, the common short interval, to a fraction of a sample) and the
// gap from a bit's last pulse to the next bit's first (about 1.5 ms).
struct Beat {
    double period = 0, gap = 0;
};

Beat MeasureBeat(const std::vector<std::size_t>& swings, int rate) {
    std::vector<double> short_ones, long_ones;
    for (std::size_t i = 1; i < swings.size(); ++i) {
        const double d = static_cast<double>(swings[i] - swings[i - 1]);
        if (d <= 0.0006 * rate) short_ones.push_back(d);
    }
    const double rough_period = Median(short_ones, 0.0003 * rate);
    double sum = 0, count = 0;
    for (double d : short_ones)
        if (std::fabs(d - rough_period) <= 0.25 * rough_period) sum += d, ++count;
    Beat beat;
    beat.period = count > 0 ? sum / count : rough_period;
    for (std::size_t i = 1; i < swings.size(); ++i) {
        const double d = static_cast<double>(swings[i] - swings[i - 1]);
        if (d > 2.5 * beat.period && d < 12 * beat.period) long_ones.push_back(d);
    }
    beat.gap = Median(long_ones, 5 * beat.period);
    return beat;
}

// A burst of pulses, one bit: its first and last sample, its length in
// pulses, and whether it runs across a drop-out.
struct Burst {
    std::size_t first, last;
    double pulses;
    bool bridged;
};

// Bursts from the swings: pulses close together make a burst, the longer
// gap between bits parts them.  Pulses lost in a short drop-out are
// counted back from the time they take (count_back; else only those heard
// count, as the ZX81 counts them); a swing off the beat, or a lone one
// inside a gap (a click, a peak of hiss, the filter ringing on), is none.
std::vector<Burst> SwingBursts(const std::vector<std::size_t>& swings, const Beat& beat, bool count_back) {
    const double period = beat.period, gap = beat.gap;
    // An interval a whole number of pulse periods long.
    const auto on_beat = [period](double d) { return std::fabs(d / period - std::round(d / period)) < 0.25; };
    std::vector<std::size_t> clean;
    for (std::size_t i = 0; i < swings.size(); ++i) {
        if (i > 0 && i + 1 < swings.size()) {
            const double before = static_cast<double>(swings[i] - swings[i - 1]);
            const double after = static_cast<double>(swings[i + 1] - swings[i]);
            // (on the beat both ways it is a pulse between two a drop-out took)
            if (before > 1.8 * period && after > 1.8 * period && std::fabs(before + after - gap) < 0.35 * gap &&
                !(on_beat(before) && on_beat(after)))
                continue;
        }
        clean.push_back(swings[i]);
    }
    std::vector<Burst> bursts;
    for (std::size_t i = 0; i < clean.size();) {
        Burst b{clean[i], clean[i], 1, false};
        std::size_t j = i + 1;
        for (; j < clean.size(); ++j) {
            const double d = static_cast<double>(clean[j] - b.last);
            if (d > 0.7 * gap) break;
            // Off the beat and not followed by one on its own: no pulse.
            const auto beat_follows = [&] {
                return j + 1 < clean.size() &&
                       std::fabs(static_cast<double>(clean[j + 1] - clean[j]) - period) < 0.3 * period;
            };
            if (d > 1.25 * period && !on_beat(d) && !beat_follows()) continue;
            b.pulses += count_back ? std::max(1.0, std::round(d / period)) : 1.0;
            b.bridged |= d > 2.5 * period;
            b.last = clean[j];
        }
        bursts.push_back(b);
        i = j;
    }
    // A lone spike or two inside a gap, its neighbours a gap apart: noise.
    std::vector<Burst> kept;
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        if (bursts[i].pulses <= 2 && !kept.empty() && i + 1 < bursts.size() &&
            static_cast<double>(bursts[i + 1].first - kept.back().last) < 1.5 * gap)
            continue;
        kept.push_back(bursts[i]);
    }
    return kept;
}

// The pulses' envelope: the band's signal rectified and smoothed (a bit's
// burst a plateau, the gaps between bits dips), with the level around it
// and the peaks of its hiss.
struct Envelope {
    std::vector<float> e, level;
    float noise = 0;
};

Envelope EnvelopeOf(const std::vector<float>& x, int rate) {
    Envelope envelope;
    std::vector<float>& e = envelope.e;
    e.resize(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) e[i] = std::fabs(x[i]);
    // Smoothed both ways, so that a plateau's edges stay where they were.
    const float a = static_cast<float>(1 - std::exp(-2 * kPi * 1500.0 / rate));
    for (int pass = 0; pass < 2; ++pass) {
        float y = 0;
        for (float& v : e) v = y += a * (v - y);
        y = 0;
        for (std::size_t i = e.size(); i-- > 0;) e[i] = y += a * (e[i] - y);
    }
    envelope.level = LevelAround(e, rate);
    envelope.noise = NoisePeak(e, rate);
    return envelope;
}

// Bursts from the envelope: where it stands above half the level around
// it; a dip shorter than a gap (a drop-out, hiss) is bridged, a blip
// shorter than a pulse or two is none.  A burst's length is its time in
// pulses: it holds however many pulses the noise hid or added.
std::vector<Burst> EnvelopeBursts(const Envelope& envelope, const Beat& beat) {
    const std::vector<float>& e = envelope.e;
    const std::vector<float>& level = envelope.level;
    const float noise = envelope.noise;
    std::vector<Burst> segments;
    bool high = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const bool now = e[i] > std::max(0.5f * level[i], 1.5f * noise) && level[i] > 1e-6f;
        if (now && !high) segments.push_back({i, i, 0, false});
        if (now) segments.back().last = i;
        high = now;
    }
    const double period = beat.period;
    std::vector<Burst> bursts;
    for (const Burst& s : segments) {
        if (!bursts.empty() && static_cast<double>(s.first - bursts.back().last) < 0.4 * beat.gap) {
            bursts.back().bridged |= static_cast<double>(s.first - bursts.back().last) > 0.8 * period;
            bursts.back().last = s.last;
        } else {
            bursts.push_back(s);
        }
    }
    std::vector<Burst> kept;
    for (Burst& b : bursts) {
        b.pulses = static_cast<double>(b.last - b.first + 1) / period;
        if (b.pulses >= 1.5) kept.push_back(b);
    }
    return kept;
}

// The bursts as bits, in runs between silences.  A burst's length decides
// its bit (4 pulses for 0, 9 for 1); a space longer than a gap (a
// drop-out longer than a bit) leaves unsure bits for the time it took.
std::vector<Run> Bits(const std::vector<Burst>& bursts, const Beat& beat, int rate) {
    std::vector<Run> runs;
    const double silence = 0.1 * rate, bit_time = 5.5 * beat.period + beat.gap;
    Run run;
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        const Burst& b = bursts[i];
        if (i > 0) {
            const double d = static_cast<double>(b.first - bursts[i - 1].last);
            if (d > silence) {
                if (!run.bits.empty()) runs.push_back(run);
                run = Run();
            } else if (d > 1.6 * beat.gap) {
                // A drop-out: the bits its time would have held, unsure.
                const int lost = std::max(1, static_cast<int>(std::lround((d - beat.gap) / bit_time)));
                if (!run.bits.empty()) run.bits.back().sure = false;
                for (int k = 0; k < lost; ++k) run.bits.push_back({false, false, bursts[i - 1].last});
            }
        }
        if (run.bits.empty()) run.first = b.first;
        run.last = b.last;
        const double n = b.pulses;
        Bit bit;
        bit.one = n >= 6.5;
        bit.sure = !b.bridged && ((n >= 3 && n <= 5) || (n >= 8 && n <= 10));
        bit.at = b.first;
        bit.doubt = static_cast<float>(std::min(std::fabs(n - 4), std::fabs(n - 9)));
        run.bits.push_back(bit);
    }
    if (!run.bits.empty()) runs.push_back(run);
    return runs;
}

// The bits of each stretch as the tape's timing has them: from a bit's
// first pulse to the next bit's, a 0 takes three periods and a gap, a 1
// eight and a gap, within a twentieth at the tape's speed there (the
// envelope's bits measure it, over some 64 of them: wow and flutter move
// it slowly).  Of every way to cut the stretch's envelope into such bits,
// the one whose bursts and gaps fit it best; a bit is sure where the other
// value in its place fits clearly worse, and its burst and gap stand apart
// (hiss fits either bit).
std::vector<Run> TimedBits(const Envelope& envelope, const Beat& beat, const std::vector<Run>& stretches) {
    const double period = beat.period;
    // A grid of a sixth of a period (the envelope is smooth at that).
    const std::size_t step = std::max<std::size_t>(1, static_cast<std::size_t>(period / 6));
    const double unit = period / static_cast<double>(step);  // grid steps a period
    constexpr double kGapWeight = 0.5, kSlack = 0.05, kSure = 1.0, kApart = 0.2;
    constexpr int kPulses[2] = {4, 9};
    const double lengths[2] = {(3 * period + beat.gap) / static_cast<double>(step),
                               (8 * period + beat.gap) / static_cast<double>(step)};
    std::vector<Run> runs;
    if (period < 2) return runs;  // (no tape's pulses: a rate too low to hold them)
    for (const Run& stretch : stretches) {
        const std::size_t margin = static_cast<std::size_t>(2 * period);
        const std::size_t from = stretch.first > margin ? stretch.first - margin : 0;
        const std::size_t to = std::min(envelope.e.size(), stretch.last + static_cast<std::size_t>(1.5 * beat.gap));
        if (to <= from + step || stretch.bits.empty()) continue;
        const std::size_t n = (to - from) / step;
        // The envelope against half the level around it, summed to each grid step.
        std::vector<double> z(n + 1, 0);
        for (std::size_t g = 0; g < n; ++g) {
            double sum = 0;
            for (std::size_t i = from + g * step; i < from + (g + 1) * step; ++i) {
                const float l = std::max(envelope.level[i], 1.5f * envelope.noise);
                sum += l > 1e-6f ? std::min(1.0, static_cast<double>(envelope.e[i] / l)) - 0.5 : -0.5;
            }
            z[g + 1] = z[g] + sum / static_cast<double>(step);
        }
        // The tape's speed around each bit: the median, over its neighbours
        // read surely, of their lengths against their own.
        std::vector<float> speed(n + 1, 1.0f);
        constexpr std::size_t kAround = 32;
        const std::vector<Bit>& read = stretch.bits;
        std::vector<double> ratios(read.size(), 0);
        for (std::size_t i = 0; i + 1 < read.size(); ++i)
            if (read[i].sure && read[i + 1].sure)
                ratios[i] = static_cast<double>(read[i + 1].at - read[i].at) / static_cast<double>(step) /
                            lengths[read[i].one ? 1 : 0];
        std::vector<double> near;
        for (std::size_t i = 0; i < read.size(); ++i) {
            near.clear();
            for (std::size_t j = i > kAround ? i - kAround : 0; j < std::min(read.size(), i + kAround + 1); ++j)
                if (ratios[j] > 0.8 && ratios[j] < 1.25) near.push_back(ratios[j]);
            const float here = static_cast<float>(Median(near, 1));
            const std::size_t first = i == 0 || read[i].at < from ? 0 : std::min(n + 1, (read[i].at - from) / step);
            const std::size_t last = i + 1 == read.size() ? n + 1 : std::min(n + 1, (read[i + 1].at - from) / step);
            if (first < last)
                std::fill(speed.begin() + static_cast<std::ptrdiff_t>(first),
                          speed.begin() + static_cast<std::ptrdiff_t>(last), here);
        }
        // The lengths bit k may take from step g (the speed changes from
        // bit to bit: kept for the last), and the burst's part of each.
        float spans_speed = 0;
        std::pair<std::size_t, std::size_t> spans[2];
        const auto span = [&](int k, std::size_t g) {
            if (speed[g] != spans_speed) {
                spans_speed = speed[g];
                for (int kk = 0; kk < 2; ++kk) {
                    const double l = lengths[kk] * speed[g];
                    spans[kk] = {std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((1 - kSlack) * l))),
                                 static_cast<std::size_t>(std::ceil((1 + kSlack) * l))};
                }
            }
            return spans[k];
        };
        // (the speeds lie from 0.8 to 1.25)
        std::vector<std::size_t> bursts[2];
        for (int k = 0; k < 2; ++k)
            for (std::size_t d = 0; d <= static_cast<std::size_t>((1 + kSlack) * 1.25 * lengths[1]) + 1; ++d)
                bursts[k].push_back(
                    static_cast<std::size_t>(std::lround(kPulses[k] * unit * static_cast<double>(d) / lengths[k])));
        const auto burst_of = [&](int k, std::size_t d) { return bursts[k][std::min(d, bursts[k].size() - 1)]; };
        // The best cut ending at each step (from anywhere: noise before the
        // program is left out), and the best from each step on.  How well
        // bit k from step a, d steps long, fits (its burst high, its gap
        // low): (z[a + h] - z[a]) - w (z[a + d] - z[a + h]), taken as
        // (1 + w) z[a + h] - z[a] - w z[a + d], the cuts to and from each
        // step kept less its own z term (before: less z[g]; after: less
        // w z[g]).  way: the last bit of the best cut to each step, its
        // length and (top bit) its value.
        std::vector<double> before(n + 1), after(n + 1);
        std::vector<std::uint16_t> way(n + 1, 0);
        const auto to_here = [&](std::size_t g) { return before[g] + z[g]; };
        // The best cut from step g on that starts with bit k, plus z[g].
        const auto onward = [&](int k, std::size_t g) {
            double best = -1e300;
            const auto [shortest, longest] = span(k, g);
            for (std::size_t d = shortest; d <= longest && g + d <= n; ++d)
                best = std::max(best, after[g + d] + (1 + kGapWeight) * z[g + burst_of(k, d)]);
            return best;
        };
        before[0] = -z[0];
        for (std::size_t g = 1; g <= n; ++g) {
            double best = kGapWeight * z[g];  // (a cut starting here)
            for (int k = 0; k < 2; ++k) {
                const auto [shortest, longest] = span(k, g);
                for (std::size_t d = shortest; d <= longest && d <= g && d < 0x8000; ++d) {
                    const double v = before[g - d] + (1 + kGapWeight) * z[g - d + burst_of(k, d)];
                    if (v > best) best = v, way[g] = static_cast<std::uint16_t>(d | (k ? 0x8000u : 0));
                }
            }
            before[g] = best - kGapWeight * z[g] - z[g];
        }
        after[n] = -kGapWeight * z[n];
        for (std::size_t g = n; g-- > 0;)  // (z[g] itself: a cut ending here)
            after[g] = std::max({z[g], onward(0, g), onward(1, g)}) - z[g] - kGapWeight * z[g];
        std::size_t end = 0;
        for (std::size_t g = 1; g <= n; ++g)
            if (to_here(g) > to_here(end)) end = g;
        std::vector<std::pair<std::size_t, std::pair<int, std::size_t>>> cut;  // (start, (value, length))
        for (std::size_t g = end; way[g] != 0; g -= way[g] & 0x7FFFu)
            cut.push_back({g - (way[g] & 0x7FFFu), {way[g] >> 15, way[g] & 0x7FFFu}});
        if (cut.empty()) continue;
        std::reverse(cut.begin(), cut.end());
        Run run;
        for (const auto& [a, shape] : cut) {
            const auto [k, d] = shape;
            const std::size_t h = a + burst_of(k, d);
            const double high = (z[h] - z[a]) / static_cast<double>(h - a),
                         low = (z[a + d] - z[h]) / static_cast<double>(a + d - h);
            const bool apart = high - low > kApart;
            const double lead = (onward(k, a) - onward(1 - k, a)) / unit;
            Bit bit;
            bit.one = k == 1;
            bit.sure = lead > kSure && apart;
            bit.at = from + a * step;
            // (the nearer the other value's fit, the more doubtful)
            bit.doubt = static_cast<float>(3 * std::max(0.0, 1 - lead / kSure) + (apart ? 0 : 1));
            run.bits.push_back(bit);
        }
        run.first = run.bits.front().at;
        run.last = std::min(stretch.last, from + (cut.back().first + cut.back().second.second) * step);
        runs.push_back(run);
    }
    return runs;
}

// ------------------------------------------------------------ programs
constexpr std::size_t kELineOffset = OffsetOf(sv::E_LINE), kSysVars = kSysVarsSize;
constexpr std::size_t kMostName = 127;

// The bytes a run of bits spells, most significant bit first.
Bytes Spell(const std::vector<Bit>& bits) {
    Bytes bytes;
    for (std::size_t i = 0; i + 8 <= bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (std::size_t k = 0; k < 8; ++k) byte = static_cast<std::uint8_t>(byte << 1 | (bits[i + k].one ? 1 : 0));
        bytes.push_back(byte);
    }
    return bytes;
}

// The image E_LINE asks for from bytes, or how many it asks for past them.
std::size_t ExpectedSize(const Bytes& data) { return TapeDataSize(data.data(), data.size()); }

// What the ZX81 makes of the image, checked: its layout, and the program
// area line records up to its end, or up to a record numbered above 16383
// (code hidden after it is a real image's, not damage).
bool SoundImage(const Bytes& image, std::string* problem) {
    ImageLayout layout;
    return CheckImage(image.data(), image.size(), &layout, problem, true);
}

// The image the data make: up to E_LINE, or as far as they go.
Bytes ImageOf(const Bytes& data, std::size_t* expected) {
    *expected = ExpectedSize(data);
    const std::size_t size = *expected ? std::min(*expected, data.size()) : data.size();
    return Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
}

// How far an image holds together as the ZX81 lays memory out: its line
// records (each a number, a length and a NEWLINE where the length ends it),
// then the display file (NEWLINEs and characters), then the variables'
// end marker; the offset where it stops doing so, or its size.  A bit lost
// or gained shifts all after it, so this finds where it happened.
std::size_t Reach(const Bytes& image) {
    if (image.size() < kSysVars) return 0;
    const std::size_t d_file = Load16(&image[OffsetOf(sv::D_FILE)]) - std::size_t{kSysVarsAddr};
    const std::size_t vars = Load16(&image[OffsetOf(sv::VARS)]) - std::size_t{kSysVarsAddr};
    const std::size_t e_line = Load16(&image[kELineOffset]) - std::size_t{kSysVarsAddr};
    if (d_file < kSysVars || vars < d_file || e_line <= vars || e_line > 0xC000) return 0;
    std::size_t at = kSysVars;
    while (at < d_file) {
        if (at + 4 > image.size() || image[at] > 0x3F) return at;
        const std::size_t next = at + 4 + Load16(&image[at + 2]);
        if (next > d_file || next > image.size() || image[next - 1] != kNewline) return at;
        at = next;
    }
    if (at != d_file) return at;
    // The display file: NEWLINE, then 24 rows of at most 32 characters, each ended by NEWLINE.
    int newlines = 0, row = 0;
    for (; at < vars; ++at) {
        if (at >= image.size() || (at == d_file && image[at] != kNewline)) return at;
        if (image[at] == kNewline) {
            if (++newlines > 25) return at;
            row = 0;
        } else if ((image[at] & 0x7F) >= 0x40 || ++row > 32) {
            return at;
        }
    }
    return e_line <= image.size() && image[e_line - 1] == 0x80 ? image.size() : vars;
}

// Whether the line record an offset of a sound image falls in converts
// back from its text to the same bytes: 1 when it does, 0 when not, -1
// when the offset is in no line's body.
int LineConvertsBack(const Bytes& image, std::size_t offset) {
    ImageLayout layout;
    std::string problem;
    if (!CheckImage(image.data(), image.size(), &layout, &problem)) return -1;
    LineRecord line;
    int previous = 0;
    for (std::size_t at = kSysVars; NextLine(image.data(), layout, &at, &line); previous = line.number)
        if (offset < at) return offset >= line.offset + 4 ? (ListLine(line, previous).exact ? 1 : 0) : -1;
    return -1;
}

// Checks the program read from bits (its data's, after the name), and
// where some were unsure and it does not check, mends it a place at a
// time: where it stops holding together, the unsure bits just before are
// read another way (the other value, two 0 bits for two bursts run
// together, or none for a burst of noise), the reading that holds together
// furthest kept, until the image checks.  An unsure bit stays unsure
// unless the image check decides it: its other value would not check.
void Settle(TapeProgram* p, std::vector<Bit> bits) {
    auto image_of = [](const std::vector<Bit>& b, std::size_t* expected) { return ImageOf(Spell(b), expected); };
    std::string problem;
    // How far the reading holds together; SIZE_MAX when it is whole and
    // sound, its display file a ZX81's (characters and NEWLINEs) included.
    auto reach_of = [&](const Bytes& image, std::size_t expected) {
        const std::size_t far = Reach(image);
        return expected && image.size() == expected && far == image.size() && SoundImage(image, &problem) ? SIZE_MAX
                                                                                                          : far;
    };
    auto reach = [&](const std::vector<Bit>& b) {
        std::size_t expected;
        const Bytes image = image_of(b, &expected);
        return reach_of(image, expected);
    };
    auto whole_and_sound = [&](const std::vector<Bit>& b) { return reach(b) == SIZE_MAX; };
    // One edit of bit i: 0 flips it, 1 takes it out, 2 to 5 make it two
    // bits (two bursts run together: 00, 01, 10, 11).
    auto edited = [](std::vector<Bit> b, std::size_t i, int edit) {
        if (edit == 0) {
            b[i].one = !b[i].one;
        } else if (edit == 1) {
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(i), b[i]);
            b[i].one = (edit - 2) & 2;
            b[i + 1].one = (edit - 2) & 1;
        }
        return b;
    };
    int edits = 0;
    for (std::size_t far = reach(bits); far != SIZE_MAX && edits < 64; ++edits) {
        // The unsure bits around where it stops (a line record holds
        // together from its start, so the fault may lie up to its end), the
        // nearest first.
        std::vector<std::size_t> near;
        const std::size_t from = far * 8 > 256 ? far * 8 - 256 : 0, to = std::min(bits.size(), far * 8 + 640);
        for (std::size_t i = from; i < to; ++i)
            if (!bits[i].sure) near.push_back(i);
        // The most doubtful first (a count furthest from 4 and 9: two bursts
        // run together, a bit lost; a cut whose other value fits nearly as
        // well), then the nearest.
        std::sort(near.begin(), near.end(), [far, &bits](std::size_t a, std::size_t b) {
            const auto doubt = [&bits](std::size_t i) { return std::lround(bits[i].doubt); };
            const auto distance = [far](std::size_t i) { return i > far * 8 ? i - far * 8 : 2 * (far * 8 - i); };
            return doubt(a) != doubt(b) ? doubt(a) > doubt(b) : distance(a) < distance(b);
        });
        if (near.size() > 24) near.resize(24);
        std::size_t best_far = far;
        std::vector<Bit> best;
        // (of edits that reach as far, one that makes a 0 two bits comes
        // last: a 0's burst is too short to hold two)
        bool best_likely = false;
        for (std::size_t i : near)
            for (int e = 0; e < 6; ++e) {
                const bool likely = e < 2 || bits[i].one;
                std::vector<Bit> b = edited(bits, i, e);
                const std::size_t f = reach(b);
                if (f > best_far || (f == best_far && likely && !best_likely && !best.empty()))
                    best_far = f, best = b, best_likely = likely;
            }
        // Two at once, among the nearest (a burst broken in three needs two
        // taken out), the later first so that the earlier's place holds.
        for (std::size_t a = 0; best.empty() && a < near.size() && a < 8; ++a)
            for (std::size_t b = a + 1; b < near.size() && b < 8; ++b)
                for (int e = 0; e < 9; ++e) {
                    // (a flip, a removal, or two 0 bits each)
                    const std::size_t later = std::max(near[a], near[b]), earlier = std::min(near[a], near[b]);
                    std::vector<Bit> two = edited(edited(bits, later, e % 3), earlier, e / 3);
                    const std::size_t f = reach(two);
                    if (f > best_far) best_far = f, best = two;
                }
        if (best.empty()) break;
        bits = best;
        far = best_far;
    }
    // (again while it decides more: a line converts back only once its
    // last wrong bit is put right)
    for (int settled = -1, pass = 0; settled != p->settled && pass < 4 && whole_and_sound(bits); ++pass) {
        settled = p->settled;
        std::size_t expected;
        Bytes image = image_of(bits, &expected);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i].sure) continue;
            std::vector<Bit> flipped = edited(bits, i, 0);
            Bytes flipped_image = image_of(flipped, &expected);
            if (reach_of(flipped_image, expected) != SIZE_MAX) {
                bits[i].sure = true;
                ++p->settled;
                continue;
            }
            // Both sound: inside a line, the value with which the line's text
            // converts back to its bytes (its hidden numbers agree with its
            // digits) is the one, where only one does.
            const int now = LineConvertsBack(image, i / 8), other = LineConvertsBack(flipped_image, i / 8);
            if (now >= 0 && other >= 0 && now != other) {
                if (other) bits.swap(flipped), image.swap(flipped_image);
                bits[i].sure = true;
                ++p->settled;
            }
        }
    }
    p->image = image_of(bits, &p->expected);
    p->sound = SoundImage(p->image, &p->problem);
    if (p->sound) p->problem.clear();
    p->unsure.clear();
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (!bits[i].sure && i / 8 < p->image.size() && (p->unsure.empty() || p->unsure.back() != i / 8))
            p->unsure.push_back(i / 8);
}

}  // namespace

Bytes EarSignal(const Sound& recording) {
    Sound sound = recording;
    const std::vector<float> x = PulseBand(&sound);
    const std::vector<float> level = LevelAround(x, sound.rate);
    const float noise = NoisePeak(x, sound.rate);
    Bytes ear(x.size(), 0);
    bool up = false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float threshold = std::max(0.3f * level[i], 1.3f * noise);
        // Up past the threshold, down as it swings back through the middle:
        // high for each pulse's upper half, low through the gaps.
        if (threshold > 1e-6f) {
            if (!up && x[i] > threshold)
                up = true;
            else if (up && x[i] < 0)
                up = false;
        }
        ear[i] = up ? 255 : 0;
    }
    return ear;
}

// The program a run of bits spells, checked and settled; false when it
// spells none (noise, a fragment).
bool ProgramOf(const Run& run, int rate, TapeProgram* p) {
    // Where the program starts: at the run's start, unless noise before
    // it (clicks, hiss in the leader) made bits of its own; then after
    // one of those unsure bits, at the first place from which a name
    // and system variables that check are read.  A recording that starts
    // inside the name (a tape's first inches lost) starts at any bit of
    // what a name can be, if a name's end and system variables that check
    // follow there: the name is cut, the program whole.
    Bytes s;
    std::size_t name_end = 0, skipped = 0;
    bool found = false;
    auto name_at = [](const Bytes& spelled) {
        std::size_t end = 0;
        while (end < spelled.size() && end < kMostName && spelled[end] < 0x40) ++end;
        return end < spelled.size() && (spelled[end] & 0xC0) == 0x80 ? end : spelled.size();
    };
    const std::size_t most_skipped = std::min<std::size_t>(run.bits.size(), 20000);
    // First where the system variables check, then (for the image
    // check to settle) where a name and a plausible E_LINE are read.
    for (int pass = 0; pass < 2 && !found; ++pass)
        for (std::size_t start = 0; start < most_skipped && !found; ++start) {
            const bool inside_a_name = pass == 0 && start < (kMostName + 1) * 8;
            if (start > 0 && run.bits[start - 1].sure && !inside_a_name) continue;
            // A name starts with a byte read surely.
            if (start + 8 > run.bits.size() || !std::all_of(run.bits.begin() + static_cast<std::ptrdiff_t>(start),
                                                            run.bits.begin() + static_cast<std::ptrdiff_t>(start + 8),
                                                            [](const Bit& b) { return b.sure; }))
                continue;
            // The name and system variables first, then the whole.
            const auto from = run.bits.begin() + static_cast<std::ptrdiff_t>(start);
            const std::size_t head = std::min<std::size_t>(run.bits.size() - start, (kMostName + 1 + 116) * 8);
            const Bytes first = Spell(std::vector<Bit>(from, from + static_cast<std::ptrdiff_t>(head)));
            const std::size_t end = name_at(first);
            if (end >= first.size()) continue;
            std::size_t expected = 0;
            ImageOf(Bytes(first.begin() + static_cast<std::ptrdiff_t>(end + 1), first.end()), &expected);
            const std::size_t have = (run.bits.size() - start) / 8;
            if (!expected || end + 1 + expected > have + 8 || (pass == 1 && end + 1 + expected + 64 < have)) continue;
            s = Spell(std::vector<Bit>(from, run.bits.end()));
            const Bytes image = ImageOf(Bytes(s.begin() + static_cast<std::ptrdiff_t>(end + 1), s.end()), &expected);
            ImageLayout layout;
            std::string problem;
            found = pass == 1 || CheckLoadable(image.data(), image.size(), &layout, &problem);
            name_end = end;
            skipped = start;
        }
    if (!found) {
        s = Spell(run.bits);
        skipped = 0;
        name_end = name_at(s);
    }
    if (name_end >= s.size() || (s[name_end] & 0xC0) != 0x80) return false;  // no tape's name: noise
    ++name_end;
    Bytes data(s.begin() + static_cast<std::ptrdiff_t>(name_end), s.end());
    if (data.size() < kELineOffset + 2) return false;  // too little to be a program
    p->name.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(name_end));
    p->name_cut = skipped > 0 && run.bits[skipped - 1].sure;
    p->start = static_cast<double>(run.bits[skipped].at) / rate;
    p->end = static_cast<double>(run.last) / rate;
    const auto data_bits = run.bits.begin() + static_cast<std::ptrdiff_t>(skipped + name_end * 8);
    Settle(p, std::vector<Bit>(data_bits, run.bits.end()));
    p->bits = (p->name.size() + p->image.size()) * 8;
    return true;
}

namespace {

// s: bits that end this near a stretch's end may go on past it (the last
// lies within a few ms of the end where the stretch cut them).
constexpr double kNearEnd = 0.5;

// What a stretch of a recording holds: its programs, in order, their times
// from the stretch's start; and where bits that may go on past its end
// start (s from its start; -1: none), mostly sure ones (a program's, not
// the hiss read as bits that runs on as far as the hiss does).
struct Stretch {
    std::vector<TapeProgram> programs;
    double runs_on = -1;
};

// Bits that end in the stretch's first lead_in seconds, read by the stretch
// before, are passed over; unless it ends the recording, bits that run on
// are not read here: they will be, whole, from where they start.
Stretch ReadStretch(Sound sound, double lead_in, bool ends_recording) {
    Stretch stretch;
    std::vector<TapeProgram>& programs = stretch.programs;
    if (sound.rate <= 0 || sound.channels.empty()) return stretch;
    ReadingRate(&sound);
    const std::vector<float> x = PulseBand(&sound);
    const std::vector<std::size_t> swings = UpwardSwings(x, LevelAround(x, sound.rate), NoisePeak(x, sound.rate));
    // Four readings of the pulses: their swings with those a drop-out
    // swallowed counted back from their time; the envelope cut into bits
    // as the tape's timing has them; the envelope's bursts; only the swings
    // heard.  The others are made only when the first leaves a stretch of
    // the recording unsure or finds no program in it.
    const Beat beat = MeasureBeat(swings, sound.rate);
    const std::vector<Run> counted = Bits(SwingBursts(swings, beat, true), beat, sound.rate);
    std::vector<std::vector<Run>> others;
    const auto other_readings = [&]() -> const std::vector<std::vector<Run>>& {
        if (others.empty()) {
            const Envelope envelope = EnvelopeOf(x, sound.rate);
            std::vector<Run> enveloped = Bits(EnvelopeBursts(envelope, beat), beat, sound.rate);
            others.push_back(TimedBits(envelope, beat, enveloped));
            others.push_back(std::move(enveloped));
            others.push_back(Bits(SwingBursts(swings, beat, false), beat, sound.rate));
        }
        return others;
    };
    // Of each program, the reading that checks, then the one with the
    // fewest unsure bytes, then the one most of the others agree with.
    const auto whole = [](const TapeProgram& p) { return p.sound && p.image.size() == p.expected; };
    const auto near_end = static_cast<std::size_t>(kNearEnd * sound.rate);
    for (const Run& run : counted) {
        if (run.last + near_end < static_cast<std::size_t>(lead_in * sound.rate)) continue;
        const auto sure_bits = std::count_if(run.bits.begin(), run.bits.end(), [](const Bit& b) { return b.sure; });
        if (!ends_recording && run.last + near_end >= x.size() &&
            2 * static_cast<std::size_t>(sure_bits) > run.bits.size()) {
            stretch.runs_on = static_cast<double>(run.first) / sound.rate;
            break;
        }
        std::vector<TapeProgram> candidates(1);
        if (!ProgramOf(run, sound.rate, &candidates[0])) candidates.clear();
        // (in order, until one reads it surely)
        const auto sure = [&candidates] { return std::any_of(candidates.begin(), candidates.end(), ReadSurely); };
        if (!sure())
            for (const std::vector<Run>& reading : other_readings())
                for (const Run& other : reading) {
                    if (sure()) break;
                    // (its runs that lie mostly over the same stretch of the recording)
                    const std::size_t over = std::min(run.last, other.last) > std::max(run.first, other.first)
                                                 ? std::min(run.last, other.last) - std::max(run.first, other.first)
                                                 : 0;
                    TapeProgram q;
                    if (2 * over > other.last - other.first && ProgramOf(other, sound.rate, &q))
                        candidates.push_back(q);
                }
        if (candidates.empty()) continue;
        const auto rank = [&](const TapeProgram& p) {
            const auto agreeing = std::count_if(candidates.begin(), candidates.end(), [&p](const TapeProgram& q) {
                return q.image == p.image && q.name == p.name;
            });
            return std::make_tuple(whole(p), p.unsure.empty(), SIZE_MAX - p.unsure.size(),
                                   agreeing);  // (fewer unsure rank higher)
        };
        const TapeProgram& best =
            *std::max_element(candidates.begin(), candidates.end(),
                              [&](const TapeProgram& a, const TapeProgram& b) { return rank(a) < rank(b); });
        // (another reading's run may span two of the first's)
        if (programs.empty() || programs.back().start != best.start || programs.back().image != best.image)
            programs.push_back(best);
    }
    return stretch;
}

// ------------------------------------------------------------ stretches
// A recording is read a stretch at a time, so that what reading it takes
// (the filtered signal, its level, pulses and bits: some 13 times the
// samples' bytes) is held for one stretch, never for the whole recording.
// A stretch ends where a program ends, never inside one: a program that
// may go on past a stretch's end is read again from its start, in a
// stretch as long as it needs.
constexpr double kStretch = 60;  // s: a stretch read at once, unless a program in it runs on
// s read before a stretch with it, for the level around its first pulses
// (LevelAround looks 0.75 s either side) and a program that starts there.
constexpr double kLeadIn = 2;
// s: the least of a recording given to one thread, against reading a
// stretch of it twice at every share's edge.
constexpr double kLeastShare = 240;

// Threads at most, each holding a stretch's reading (some 80 MB for a
// minute at 44100 Hz): beyond it, memory grows faster than the time falls.
constexpr unsigned kMostReadingThreads = 4;

// Noise read after noise, less than a stretch after it, is more of the
// same: the last one reaches to its end.
bool GoesOnWithNoise(std::vector<TapeProgram>* kept, const TapeProgram& p) {
    if (kept->empty() || !LooksLikeNoise(kept->back()) || !LooksLikeNoise(p) || p.start > kept->back().end + kStretch)
        return false;
    kept->back().end = std::max(kept->back().end, p.end);
    return true;
}

using Piece = std::function<Sound(std::size_t first, std::size_t count)>;

// The programs that start in frames [from, to) of a recording, each read
// whole (the last may run on past to).
std::vector<TapeProgram> ProgramsFrom(const Piece& piece, std::size_t frames, int rate, std::size_t from,
                                      std::size_t to) {
    const auto frame = [rate](double seconds) { return static_cast<std::size_t>(std::max(0.0, seconds * rate)); };
    const auto seconds = [rate](std::size_t at) { return static_cast<double>(at) / rate; };
    std::vector<TapeProgram> kept;
    double after = seconds(from);  // a program kept starts here or later
    std::size_t at = from, length = frame(kStretch);
    for (;;) {
        const std::size_t first = at > frame(kLeadIn) ? at - frame(kLeadIn) : 0;
        const std::size_t end = std::min(frames, at + length);
        Stretch read = ReadStretch(piece(first, end - first), seconds(at - first), end == frames);
        const double runs_on = read.runs_on < 0 ? -1 : read.runs_on + seconds(first);
        for (TapeProgram& p : read.programs) {
            p.start += seconds(first), p.end += seconds(first);
            if (p.start >= seconds(to) || (runs_on >= 0 && p.start >= runs_on) || p.end <= after) continue;
            if (!GoesOnWithNoise(&kept, p)) {
                if (p.start < after) continue;
                kept.push_back(std::move(p));
            }
            after = std::max(after, kept.back().end);
        }
        if (end == frames) break;
        if (runs_on < 0) {
            if (end >= to) break;
            at = end;
        } else if (runs_on >= seconds(to)) {
            break;  // (the next share's)
        } else if (frame(runs_on) <= at + frame(kNearEnd)) {
            length *= 2;  // it started with the stretch: a longer one
            continue;
        } else {
            at = frame(runs_on);
        }
        length = frame(kStretch);
    }
    return kept;
}

// The programs of a whole recording: shares of it read side by side, each
// by its own thread, then put in order; a program read at the edge of two
// shares (where each may place its start on its own side) is kept once.
std::vector<TapeProgram> ReadInStretches(const Piece& piece, std::size_t frames, int rate, unsigned threads) {
    std::vector<TapeProgram> programs;
    if (rate <= 0 || frames == 0) return programs;
    const std::size_t least = static_cast<std::size_t>(kLeastShare * rate);
    threads = std::max(1u, std::min(threads, kMostReadingThreads));
    const std::size_t shares = std::max<std::size_t>(1, std::min<std::size_t>(threads, frames / least));
    const std::size_t share = (frames + shares - 1) / shares;
    std::vector<std::vector<TapeProgram>> read(shares);
    const auto read_share = [&](std::size_t i) {
        read[i] = ProgramsFrom(piece, frames, rate, i * share, std::min(frames, (i + 1) * share));
    };
    if (shares == 1) {
        read_share(0);
    } else {
        std::vector<std::thread> workers;
        std::vector<std::exception_ptr> failed(shares);
        for (std::size_t i = 0; i < shares; ++i)
            workers.emplace_back([&, i] {
                try {
                    read_share(i);
                } catch (...) {
                    failed[i] = std::current_exception();  // (out of memory): given to the caller
                }
            });
        for (std::thread& worker : workers) worker.join();
        for (const std::exception_ptr& e : failed)
            if (e) std::rethrow_exception(e);
    }
    for (std::vector<TapeProgram>& one : read)
        for (TapeProgram& p : one)
            if (!GoesOnWithNoise(&programs, p) && (programs.empty() || p.start >= programs.back().end))
                programs.push_back(std::move(p));
    return programs;
}

}  // namespace

std::vector<TapeProgram> ReadPrograms(const Sound& sound, unsigned threads) {
    const Piece piece = [&sound](std::size_t first, std::size_t count) {
        Sound part;
        part.rate = sound.rate;
        for (const std::vector<float>& channel : sound.channels) {
            const auto from = channel.begin() + static_cast<std::ptrdiff_t>(std::min(first, channel.size()));
            part.channels.emplace_back(from, from + static_cast<std::ptrdiff_t>(std::min(
                                                        count, static_cast<std::size_t>(channel.end() - from))));
        }
        return part;
    };
    return ReadInStretches(piece, sound.Length(), sound.rate, threads);
}

std::vector<TapeProgram> ReadPrograms(const WavSamples& wav, unsigned threads) {
    const Piece piece = [&wav](std::size_t first, std::size_t count) { return SoundOf(wav, first, count); };
    return ReadInStretches(piece, wav.frames, wav.rate, threads);
}

TapeProgram MergeReadings(const std::vector<TapeProgram>& readings) {
    if (readings.empty()) return TapeProgram();
    TapeProgram merged = readings.front();
    // The size the whole readings give (those as long as their E_LINE
    // asks), the most of them; failing any, the longest reading's: a
    // reading a drop-out cut short never shortens one that is whole.
    std::map<std::size_t, int> sizes;
    for (const TapeProgram& r : readings)
        if (r.expected && r.image.size() == r.expected) ++sizes[r.image.size()];
    std::size_t size = 0;
    int most = 0;
    for (const auto& [s, n] : sizes)
        if (n > most) size = s, most = n;
    if (sizes.empty())
        for (const TapeProgram& r : readings) size = std::max(size, r.image.size());
    // Each byte as the readings that read it surely have it; where they
    // disagree, or none read it surely, it stays unsure (the value most of
    // them give, for the image check to settle).
    Bytes data(size, 0);
    std::vector<bool> unsure_byte(size, false);
    for (std::size_t at = 0; at < size; ++at) {
        std::map<std::uint8_t, int> sure, any;
        for (const TapeProgram& r : readings) {
            if (at >= r.image.size()) continue;
            ++any[r.image[at]];
            if (!std::binary_search(r.unsure.begin(), r.unsure.end(), at)) ++sure[r.image[at]];
        }
        const std::map<std::uint8_t, int>& votes = sure.empty() ? any : sure;
        int best = 0;
        for (const auto& [value, n] : votes)
            if (n > best) data[at] = value, best = n;
        unsure_byte[at] = sure.size() != 1;
    }
    std::vector<Bit> bits;
    for (std::size_t at = 0; at < size; ++at)
        for (int k = 7; k >= 0; --k) bits.push_back({(data[at] >> k & 1) != 0, !unsure_byte[at], 0, 0});
    merged.settled = 0;
    Settle(&merged, bits);
    merged.readings = readings.size();
    return merged;
}

namespace {

// How much alike two readings are, from 0 to 1: of the same name, the
// share of their bytes that agree (over the longer); 0 for other names.
double Likeness(const TapeProgram& a, const TapeProgram& b) {
    if (a.name != b.name) return 0;
    const std::size_t longer = std::max(a.image.size(), b.image.size());
    if (longer == 0) return 1;
    std::size_t same = 0;
    for (std::size_t at = 0; at < std::min(a.image.size(), b.image.size()); ++at) same += a.image[at] == b.image[at];
    return static_cast<double>(same) / static_cast<double>(longer);
}

// Readings of one program are alike in most of their bytes; two programs
// of one name (a program saved twice, as it grew) still pair by order.
constexpr double kLeastLikeness = 0.5;

}  // namespace

std::vector<TapeProgram> MergeTapes(const std::vector<std::vector<TapeProgram>>& tapes) {
    // Each program's readings, in the tape's order: every tape's sequence
    // aligned with the groups so far (the alignment of most likeness that
    // keeps both orders), a program no earlier tape had a group of its own.
    std::vector<std::vector<TapeProgram>> groups;
    for (const std::vector<TapeProgram>& tape : tapes) {
        const std::size_t n = groups.size(), m = tape.size();
        std::vector<std::vector<double>> best(n + 1, std::vector<double>(m + 1, 0));
        auto like = [&](std::size_t i, std::size_t j) {
            const double l = Likeness(groups[i].front(), tape[j]);
            return l >= kLeastLikeness ? l : -1.0;
        };
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;) {
                best[i][j] = std::max(best[i + 1][j], best[i][j + 1]);
                if (const double l = like(i, j); l >= 0) best[i][j] = std::max(best[i][j], l + best[i + 1][j + 1]);
            }
        std::vector<std::vector<TapeProgram>> aligned;
        std::size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && like(i, j) >= 0 && best[i][j] == like(i, j) + best[i + 1][j + 1]) {
                aligned.push_back(std::move(groups[i++]));
                aligned.back().push_back(tape[j++]);
            } else if (i < n && (j == m || best[i][j] == best[i + 1][j])) {
                aligned.push_back(std::move(groups[i++]));
            } else {
                aligned.push_back({tape[j++]});
            }
        }
        groups = std::move(aligned);
    }
    std::vector<TapeProgram> programs;
    for (const std::vector<TapeProgram>& g : groups) programs.push_back(g.size() == 1 ? g.front() : MergeReadings(g));
    return programs;
}

bool LooksLikeNoise(const TapeProgram& p) { return !p.sound && 2 * p.unsure.size() > p.image.size(); }

std::string PlaceOfByte(const Bytes& image, std::size_t offset) {
    if (offset < kSysVars || image.size() < kSysVars) return "the system variables";
    const std::size_t d_file = Load16(&image[OffsetOf(sv::D_FILE)]) - std::size_t{kSysVarsAddr};
    const std::size_t vars = Load16(&image[OffsetOf(sv::VARS)]) - std::size_t{kSysVarsAddr};
    if (offset < d_file) {
        for (std::size_t at = kSysVars; at + 4 <= image.size() && at < d_file;) {
            const unsigned number = static_cast<unsigned>(image[at] << 8 | image[at + 1]);
            const std::size_t next = at + 4 + Load16(&image[at + 2]);
            if (offset < next) return "line " + std::to_string(number);
            at = next;
        }
        return "the program area";
    }
    return offset < vars ? "the display file" : "the variables";
}

std::vector<TapeProgram> ProgramsOfTapeFile(const TapeFileContents& contents) {
    std::vector<TapeProgram> programs;
    for (const TapeFileProgram& f : contents.programs) {
        TapeProgram p;
        p.name = f.name;
        p.image = f.data;
        p.place = f.place;
        p.place_is_block = contents.blocks;
        p.expected = ExpectedSize(f.data);
        p.bits = (f.name.size() + f.data.size()) * 8;
        p.sound = SoundImage(f.data, &p.problem);
        programs.push_back(std::move(p));
    }
    for (const TapeFileRecording& r : contents.recordings)
        for (TapeProgram& p : ReadPrograms(r.sound)) {
            p.place = r.place;
            p.place_is_block = true;
            programs.push_back(std::move(p));
        }
    std::stable_sort(programs.begin(), programs.end(),
                     [](const TapeProgram& a, const TapeProgram& b) { return a.place < b.place; });
    return programs;
}

std::string TapeNameText(const Bytes& name) {
    std::string text;
    for (const std::uint8_t c : name) text += DisplayCharText(static_cast<std::uint8_t>(c & 0x3F));
    return text;
}

bool ReadSurely(const TapeProgram& p) {
    return p.expected && p.image.size() == p.expected && p.sound && p.unsure.empty();
}

std::string PlaceOfReading(const TapeProgram& p) {
    auto clock = [](double seconds) {
        const long tenths = std::lround(seconds * 10);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
        return std::string(text);
    };
    const std::string times = clock(p.start) + " to " + clock(p.end);
    if (!p.place) return times;
    return (p.place_is_block ? "block " : "program ") + std::to_string(p.place) + (p.end > 0 ? ", " + times : "");
}

std::string ReadingReport(const TapeProgram& p) {
    std::string sure;
    if (p.unsure.empty() && p.settled == 0) {
        sure = "every bit read surely";
    } else if (p.unsure.empty()) {
        sure = std::to_string(p.settled) + " unsure bit" + (p.settled == 1 ? "" : "s") + " settled by the image check";
    } else {
        // The unsure places, as the BASIC lines (or areas) they fall in.
        std::vector<std::string> places;
        for (std::size_t at : p.unsure) {
            const std::string place = PlaceOfByte(p.image, at);
            if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
        }
        std::string where;
        for (std::size_t i = 0; i < places.size() && i < 12; ++i) where += (i ? ", " : "") + places[i];
        if (places.size() > 12) where += " and " + std::to_string(places.size() - 12) + " more";
        sure = std::to_string(p.unsure.size()) + " byte" + (p.unsure.size() == 1 ? "" : "s") + " unsure, in " + where;
    }
    const std::string size = std::to_string(p.image.size()) + " bytes" +
                             (p.expected == p.image.size() ? ""
                              : p.expected ? " (cut short: " + std::to_string(p.expected) + " asked for)"
                                           : " (no E_LINE read)");
    return "\"" + TapeNameText(p.name) + "\"" +
           (p.name_cut ? " (after bits that read as no name: the name may be cut)" : "") + ": " + PlaceOfReading(p) +
           ", " + size + "; " + sure + "; " + (p.sound ? "a sound image" : "not a sound image: " + p.problem);
}

}  // namespace basforge
