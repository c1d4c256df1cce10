#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/util/Mutex.h"

namespace velmora {

// The node's meters: gauges named with dots ("velmora.block.height"), each with a description and a source
// read anew whenever the registry is scraped or a meter is asked for; every meter carries the common tags.
// Registration happens at start; reads may come from any number of threads at once.
class MeterRegistry {
public:
    using Tags = std::map<std::string, std::string, std::less<>>;
    using Source = std::function<double()>;

    struct Reading {
        std::string name;
        std::string description;
        double value;  // NaN when the source failed
    };

    static constexpr const char* PROMETHEUS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

    explicit MeterRegistry(Tags commonTags);
    MeterRegistry(const MeterRegistry&) = delete;
    MeterRegistry& operator=(const MeterRegistry&) = delete;

    // std::invalid_argument for a name already taken or one that cannot be exported.
    void gauge(const std::string& name, const std::string& description, Source source);

    // The dotted names, sorted.
    std::vector<std::string> names() const;
    // None when no meter has the name.
    std::optional<Reading> find(std::string_view name) const;
    const Tags& commonTags() const noexcept { return commonTags_; }

    // Every meter in the Prometheus text exposition format, in registration order.
    std::string scrape() const;

    // The exported name: dots become underscores and a trailing "_total" is dropped
    // ("velmora.transactions.total" -> "velmora_transactions").
    static std::string exportedName(std::string_view name);

private:
    struct Gauge {
        std::string name;
        std::string description;
        Source source;
        double read() const noexcept;
    };

    std::vector<std::shared_ptr<const Gauge>> snapshot() const;

    const Tags commonTags_;
    mutable Mutex mutex_;
    std::vector<std::shared_ptr<const Gauge>> gauges_ GUARDED_BY(mutex_);
};

}  // namespace velmora
