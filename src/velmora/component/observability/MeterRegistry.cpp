/*
 * Keeps the registered gauges and reads them on demand, either singly by dotted name or all
 * together as Prometheus text. Registration checks a name in both its dotted and its exported form
 * before storing the gauge. Readers first copy the list of shared pointers under the mutex, then
 * run the sources after releasing it. A source that throws gives NaN, so one broken gauge does not
 * spoil the others.
 */
#include "velmora/component/observability/MeterRegistry.h"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace velmora {

namespace {

constexpr std::string_view kTotalSuffix = "_total";

// Accepts ASCII letters, digits, '_', ':' and '.', with a letter or '_' in front. The dot is
// allowed because exportedName replaces it; a name such as "block-height" is refused.
bool exportable(std::string_view name) {
    if (name.empty()) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == ':'; });
}

}  // namespace

double MeterRegistry::Gauge::read() const noexcept {
    try {
        return source();
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

MeterRegistry::MeterRegistry(Tags commonTags) : commonTags_(std::move(commonTags)) {}

std::string MeterRegistry::exportedName(std::string_view name) {
    std::string exported(name);
    std::replace(exported.begin(), exported.end(), '.', '_');
    // The strict size comparison keeps a name that is nothing but "_total" from becoming empty.
    if (exported.size() > kTotalSuffix.size() && exported.ends_with(kTotalSuffix)) {
        exported.resize(exported.size() - kTotalSuffix.size());
    }
    return exported;
}

void MeterRegistry::gauge(const std::string& name, const std::string& description, Source source) {
    if (!exportable(name)) throw std::invalid_argument("Not a meter name: " + name);
    if (!source) throw std::invalid_argument("The meter " + name + " has no source");
    // Held from the check to the insertion, so two threads cannot both find the same name free.
    LockGuard lock(mutex_);
    for (const auto& g : gauges_) {
        // Different dotted names can meet once exported: "a.b" and "a_b" both become "a_b", and
        // "a.total" collides with "a". Either would give two families of one name in the scrape.
        if (g->name == name || exportedName(g->name) == exportedName(name)) {
            throw std::invalid_argument("The meter name " + name + " is taken");
        }
    }
    gauges_.push_back(std::make_shared<const Gauge>(Gauge{name, description, std::move(source)}));
}

// Copies pointers, not gauges. The gauges are const and shared, so they stay valid after the lock
// is released, and a slow source holds up neither registration nor other readers.
std::vector<std::shared_ptr<const MeterRegistry::Gauge>> MeterRegistry::snapshot() const {
    LockGuard lock(mutex_);
    return gauges_;
}

std::vector<std::string> MeterRegistry::names() const {
    std::vector<std::string> names;
    for (const auto& g : snapshot()) names.push_back(g->name);
    std::sort(names.begin(), names.end());
    return names;
}

// Matches the dotted name, not the exported one, and runs only the source of the gauge it finds.
std::optional<MeterRegistry::Reading> MeterRegistry::find(std::string_view name) const {
    for (const auto& g : snapshot()) {
        if (g->name == name) return Reading{g->name, g->description, g->read()};
    }
    return std::nullopt;
}

std::string MeterRegistry::scrape() const {
    // The common tags are the same for each gauge, so the labels are built once and copied into
    // each sample.
    std::vector<prometheus::ClientMetric::Label> labels;
    for (const auto& [tag, value] : commonTags_) labels.push_back({tag, value});
    std::vector<prometheus::MetricFamily> families;
    for (const auto& g : snapshot()) {
        prometheus::ClientMetric sample;
        sample.label = labels;
        sample.gauge.value = g->read();
        families.push_back(
            prometheus::MetricFamily{exportedName(g->name), g->description, prometheus::MetricType::Gauge, {sample}});
    }
    return prometheus::TextSerializer().Serialize(families);
}

}  // namespace velmora
