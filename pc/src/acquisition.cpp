/*
 * Captures the requested channels one after another over the scope link, converts the raw bytes to
 * scaled rows and writes the result as CSV text or a sigrok session. Samples stay in integer
 * microvolts and nanoseconds until a consumer needs volts or seconds. For a session, the traces,
 * the device's channels and the packets sent share one order, so position k means the same channel
 * in all three. Failures in the sigrok path end as std::runtime_error.
 */
#include "acquisition.hpp"

#include <libsigrok/libsigrok.h>

#include <sys/statvfs.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>

#include "errors.hpp"
#include "board/output_file.h"
#include "scales.hpp"

namespace zelvik3::pc {

std::vector<double> Trace::volts() const {
  std::vector<double> v(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    v[i] = static_cast<double>(rows[i].microvolts) * 1e-6;
  return v;
}

double Acquisition::sample_s() const {
  return static_cast<double>(time_base_row(time_base).sample_ns) * 1e-9;
}

// Returns a pointer into `traces`, so it lasts only as long as that vector is left unchanged;
// nullptr means the channel was not captured.
const Trace* Acquisition::channel(int ch) const {
  for (const Trace& t : traces)
    if (t.channel == ch) return &t;
  return nullptr;
}

// Each entry of `channels` must be 0 or 1, and its `vdiv` entry must hold a row, since both are
// used without a check. One time base and one sample count apply to all traces, which keeps their
// rows aligned by index.
Acquisition acquire(ScopeLink& link, const std::vector<int>& channels, std::uint32_t samples,
                    const std::optional<int> (&vdiv)[2], int time_base,
                    std::chrono::milliseconds trigger_timeout, const AcquireProgress& progress) {
  Acquisition a;
  a.time_base = time_base;
  const std::size_t frame = protocol::data_frame_bytes(samples);
  const std::size_t total = frame * channels.size();
  for (std::size_t k = 0; k < channels.size(); ++k) {
    const int ch = channels[k];
    const auto bytes = link.capture(static_cast<std::uint8_t>(ch), samples, trigger_timeout,
                                    [&](std::size_t got, std::size_t) {
                                      // The finished frames are added so that progress runs on
                                      // across channels: with frames of 1000 bytes, 200 bytes into
                                      // the second channel reports 1200 of 2000.
                                      if (progress) progress(k * frame + got, total);
                                    });
    a.traces.push_back({ch, *vdiv[ch], convert_samples(bytes, *vdiv[ch], time_base)});
  }
  return a;
}

std::string acquisition_csv(const Acquisition& a) {
  if (a.traces.size() == 1) return csv_text(a.traces[0].rows);
  std::string s = "index,time_s";
  for (const Trace& t : a.traces) {
    const char c = static_cast<char>(std::tolower(channel_letter(t.channel)));
    s += std::string(",volts_") + c + ",raw_" + c;
  }
  s += '\n';
  // Without traces the text is the header line alone. Otherwise the first trace sets the row
  // count, index and time, so every other trace needs at least as many rows.
  const std::size_t n = a.traces.empty() ? 0 : a.traces[0].rows.size();
  s.reserve(n * 36 + s.size());
  for (std::size_t i = 0; i < n; ++i) {
    const SampleRow& r0 = a.traces[0].rows[i];
    s += std::to_string(r0.index);
    s += ',';
    s += format_scaled(r0.time_ns, 9);
    for (const Trace& t : a.traces) {
      s += ',';
      s += format_scaled(t.rows[i].microvolts, 6);
      s += ',';
      s += std::to_string(t.rows[i].raw);
    }
    s += '\n';
  }
  return s;
}

namespace {

struct SigrokContext {
  sr_context* ctx = nullptr;
  SigrokContext() {
    if (sr_init(&ctx) != SR_OK) throw std::runtime_error("cannot start libsigrok");
  }
  ~SigrokContext() { sr_exit(ctx); }
};

// libsigrok reports a failed write as "generic/unspecified error"; the
// system's reason, where it left one, or the folder's free space says more.
std::string sigrok_failure(int r, int saved_errno, const std::string& file) {
  // A nonzero errno wins. Otherwise less than 64 KiB free in the file's folder is reported as a
  // full disk, and libsigrok's own text is the last resort, also when statvfs fails.
  std::string why;
  if (saved_errno != 0) {
    why = std::strerror(saved_errno);
  } else {
    struct statvfs v {};
    const std::string dir = std::filesystem::path(file).parent_path().string();
    if (::statvfs(dir.c_str(), &v) == 0 && v.f_bavail * v.f_frsize < 64 * 1024) {
      why = std::strerror(ENOSPC);
    } else {
      why = std::string("libsigrok: ") + sr_strerror(r);
    }
  }
  return why;
}

void send(const sr_output* o, int type, const void* payload, const std::string& file) {
  sr_datafeed_packet p{static_cast<std::uint16_t>(type), payload};
  GString* out = nullptr;
  // Cleared first, because library calls set errno on failure but do not reset it on success; an
  // old value would be reported as the reason.
  errno = 0;
  const int r = sr_output_send(o, &p, &out);
  // Saved before g_string_free, which could change errno.
  const int e = errno;
  if (out) g_string_free(out, TRUE);
  if (r != SR_OK) throw std::runtime_error(sigrok_failure(r, e, file));
}

// libsigrok offers no way to free a user device, so each set of channels
// gets one device for the life of the program.
sr_dev_inst* device_with_channels(const std::string& names) {
  static std::map<std::string, sr_dev_inst*> devices;
  // A reference to the map's slot: it is null on first use, and the assignment below stores the
  // new device for later calls. "AB" and "BA" are separate keys, because channel order matters.
  sr_dev_inst*& sdi = devices[names];
  if (!sdi) {
    sdi = sr_dev_inst_user_new("Zelvik3", "oscilloscope", nullptr);
    for (std::size_t k = 0; k < names.size(); ++k) {
      const char name[2] = {names[k], 0};
      sr_dev_inst_channel_add(sdi, static_cast<int>(k), SR_CHANNEL_ANALOG, name);
    }
  }
  return sdi;
}

// The whole session into `o`; throws std::runtime_error with the reason.
void write_session(const sr_output* o, sr_dev_inst* sdi, const Acquisition& a,
                   const std::string& file) {
  sr_datafeed_header header{1, {0, 0}};
  send(o, SR_DF_HEADER, &header, file);
  // Rounded to whole hertz, as the sample rate is an integer: a 30 ns step gives 33333333.
  const auto rate = static_cast<std::uint64_t>(
      std::llround(1e9 / static_cast<double>(time_base_row(a.time_base).sample_ns)));
  sr_config rate_config{SR_CONF_SAMPLERATE, g_variant_new_uint64(rate)};
  // A new GVariant has a floating reference; sinking it makes it ours, to be released by the unref
  // after the packet is sent.
  g_variant_ref_sink(rate_config.data);
  sr_datafeed_meta meta{g_slist_append(nullptr, &rate_config)};
  send(o, SR_DF_META, &meta, file);
  g_slist_free(meta.config);
  g_variant_unref(rate_config.data);
  GSList* channels = sr_dev_inst_channels_get(sdi);
  for (std::size_t k = 0; k < a.traces.size(); ++k) {
    const Trace& t = a.traces[k];
    std::vector<float> volts(t.rows.size());
    for (std::size_t i = 0; i < volts.size(); ++i)
      volts[i] = static_cast<float>(static_cast<double>(t.rows[i].microvolts) * 1e-6);
    // The step of the finest V/div row is 0.4 mV: four decimals hold every value.
    sr_analog_encoding enc{};
    enc.unitsize = sizeof(float);
    enc.is_signed = TRUE;
    enc.is_float = TRUE;
    enc.digits = 4;
    enc.is_digits_decimal = TRUE;
    enc.scale = {1, 1};
    enc.offset = {0, 1};
    // The meaning takes a list of channels, so a list of one is built around the k-th device
    // channel. Freeing it later releases the list node only, not the channel.
    GSList* one = g_slist_append(nullptr, g_slist_nth_data(channels, static_cast<guint>(k)));
    sr_analog_meaning meaning{SR_MQ_VOLTAGE, SR_UNIT_VOLT, SR_MQFLAG_DC, one};
    sr_analog_spec digits{4};
    sr_datafeed_analog analog{volts.data(), static_cast<std::uint32_t>(volts.size()), &enc,
                              &meaning, &digits};
    send(o, SR_DF_ANALOG, &analog, file);
    g_slist_free(one);
  }
  send(o, SR_DF_END, nullptr, file);
}

}  // namespace

void write_sigrok_session(const std::filesystem::path& path, const Acquisition& a) {
  SigrokContext sigrok;
  const sr_output_module* srzip = sr_output_find(const_cast<char*>("srzip"));
  if (!srzip) throw std::runtime_error("this libsigrok has no srzip output module");
  // Built in trace order, for example "BA" when B was captured first, so that write_session can
  // pair traces and channels by position.
  std::string names;
  for (const Trace& t : a.traces) names += channel_letter(t.channel);
  sr_dev_inst* sdi = device_with_channels(names);
  const board::OutputTarget target = board::resolve_output(path.string());
  if (!target.error.empty()) throw std::runtime_error(target.error);
  // libsigrok opens the file by name: it writes into a private folder.
  const std::string error = board::replace_file_with(target.path, [&](const std::string& tmp) {
    GHashTable* options = g_hash_table_new(g_str_hash, g_str_equal);
    const sr_output* o = sr_output_new(srzip, options, sdi, tmp.c_str());
    g_hash_table_destroy(options);
    if (!o) return "cannot write " + path.string() + " through libsigrok";
    try {
      write_session(o, sdi, a, tmp);
    } catch (const std::runtime_error& e) {
      // The send error is the one reported, so the result of this free is ignored; the output
      // still has to be released before returning.
      sr_output_free(o);
      return "cannot write " + path.string() + ": " + e.what();
    }
    // Freeing the output can still fail, so its result counts as part of the write, and errno is
    // cleared to keep only a reason from this call.
    errno = 0;
    if (const int r = sr_output_free(o); r != SR_OK)
      return "cannot write " + path.string() + ": " + sigrok_failure(r, errno, tmp);
    // An empty string means success; the callback returns failures as text, and they are thrown
    // once replace_file_with has returned.
    return std::string();
  });
  if (!error.empty()) throw std::runtime_error(error);
}

}  // namespace zelvik3::pc
