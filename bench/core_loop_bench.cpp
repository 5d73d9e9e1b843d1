// The core evaluation loop over 100,000 fake candidate objects and 10
// indicators. Every iteration evaluates fresh objects, so each property is
// fetched for real; building them is not timed.
//
// ThreeStringTerms: three text terms per indicator; the first two hold and the
// third fails, so every term of every indicator is tested on every object.
// ExpensiveBehindFailingTerm: two terms per indicator, a cheap name term that
// fails and a term on a hash-like property that takes real work to compute;
// the hash must never be computed ("expensive_fetches" stays 0).
// RegistryValueItems: the same loop over 100,000 REG_SZ registry values and
// 10 indicators of three fields (a hive term and a key-path "contains" term
// that hold, and a text term whose three parts all fail), to compare the time
// per field with ThreeStringTerms; the Windows registry walk spends its time
// here.
#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <indiscan/DocumentTypes.hpp>
#include <indiscan/RegistryItem.hpp>

#include "FakeDocumentType.hpp"

using namespace zelvor::indiscan::sensor;
using zelvor::testing::FakeDocumentType;
using zelvor::testing::FieldSpec;
using zelvor::testing::IndicatorSpec;

namespace {

const int kObjects = 100000;
const int kIndicators = 10;

std::string indicatorId(int i) {
    std::string id = "bench000" + std::to_string(i);
    return id.substr(id.size() - 8);
}

// Stands for a file hash: a pass over 64 KiB.
std::string expensiveDigest(const std::string& seed, unsigned* count) {
    ++*count;
    static const std::vector<unsigned char> data(64 * 1024, 0x5a);
    uint64_t h = 1469598103934665603ull;
    for (unsigned char byte : data) {
        h = (h ^ byte) * 1099511628211ull;
    }
    return seed + std::to_string(h);
}

// Per iteration: fresh indicators and objects (not timed), one run of the
// loop (timed), then `check` on what the run left (not timed).
void evaluateFreshObjects(benchmark::State& state, const std::vector<IndicatorSpec>& specs,
                          const std::function<FakeDocumentType::Ptr(int)>& makeObject,
                          const std::function<bool(const OpenIocIndicator::List::Ptr&,
                                                   const FakeDocumentType::List::Ptr&)>& check) {
    // Stop-on-first-hit stays on, as in a real question.
    const EvaluationContext::Ptr context = zelvor::testing::makeContext();
    for (auto _ : state) {
        state.PauseTiming();
        const OpenIocIndicator::List::Ptr indicators = zelvor::testing::makeIndicators(specs);
        FakeDocumentType::List::Ptr objects = boost::make_shared<FakeDocumentType::List>();
        objects->reserve(kObjects);
        for (int o = 0; o < kObjects; ++o) {
            objects->push_back(makeObject(o));
        }
        VectorBackedDocumentTypeGenerator<FakeDocumentType>::Ptr generator =
            boost::make_shared<VectorBackedDocumentTypeGenerator<FakeDocumentType>>(objects);
        state.ResumeTiming();

        evaluateIndicatorsAgainstObjects<FakeDocumentType>(
            context, indicators, [&generator]() { return generator->nextItem(); });

        state.PauseTiming();
        if (!check(indicators, objects)) {
            state.SkipWithError("unexpected evaluation result");
        }
        generator.reset();
        objects.reset();  // freed outside the timing
        state.ResumeTiming();
    }
    state.counters["objects_per_s"] = benchmark::Counter(
        static_cast<double>(kObjects), benchmark::Counter::kIsIterationInvariantRate);
}

void ThreeStringTerms(benchmark::State& state) {
    std::vector<IndicatorSpec> specs;
    for (int i = 0; i < kIndicators; ++i) {
        specs.push_back({indicatorId(i),
                         {{'n', '2', "FILE"},
                          {'p', '0', "/usr/lib/application"},
                          {'o', '0', "owner-" + std::to_string(i)}}});
    }
    evaluateFreshObjects(
        state, specs,
        [](int o) {
            FakeDocumentType::Ptr object = boost::make_shared<FakeDocumentType>("x");
            object->text('n', "File" + std::to_string(o) + ".TXT")
                .text('p', "/USR/lib/Application")
                .text('o', "nobody");
            return object;
        },
        [](const OpenIocIndicator::List::Ptr& indicators,
           const FakeDocumentType::List::Ptr& objects) {
            // No hit, no message, and the last term was reached (once).
            return !indicators->front()->hasHit() && !indicators->front()->hasMessage() &&
                   objects->back()->fetches('o') == 1;
        });
    state.counters["terms_per_s"] =
        benchmark::Counter(static_cast<double>(kObjects) * kIndicators * 3,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void ExpensiveBehindFailingTerm(benchmark::State& state) {
    std::vector<IndicatorSpec> specs;
    for (int i = 0; i < kIndicators; ++i) {
        specs.push_back({indicatorId(i),
                         {{'h', '0', "digest-" + std::to_string(i)}, {'n', '0', "no-such-name"}}});
    }
    unsigned expensiveFetches = 0;
    evaluateFreshObjects(
        state, specs,
        [&expensiveFetches](int o) {
            FakeDocumentType::Ptr object = boost::make_shared<FakeDocumentType>("x");
            // The name is tested first: the object's order, not the indicator's.
            object->text('n', "file" + std::to_string(o)).computedText('h', [&expensiveFetches]() {
                return expensiveDigest("digest-", &expensiveFetches);
            });
            return object;
        },
        [&expensiveFetches](const OpenIocIndicator::List::Ptr&,
                            const FakeDocumentType::List::Ptr&) { return expensiveFetches == 0; });
    state.counters["expensive_fetches"] = static_cast<double>(expensiveFetches);
}

// UTF-16LE bytes of an ASCII text with its terminating NUL, as the
// registry stores a REG_SZ value.
std::vector<unsigned char> registryText(const std::string& text) {
    std::vector<unsigned char> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<unsigned char>(c));
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

void RegistryValueItems(benchmark::State& state) {
    using namespace zelvor::indiscan::sensor::registryitem;
    RegistryItemLookups::build();
    std::vector<IndicatorSpec> specs;
    for (int i = 0; i < kIndicators; ++i) {
        specs.push_back({indicatorId(i),
                         {{'6', '0', "HKLM"},
                          {'4', '2', "microsoft\\windows"},
                          {'0', '2', "no-such-text-" + std::to_string(i)}}});
    }
    const EvaluationContext::Ptr context = zelvor::testing::makeContext();
    for (auto _ : state) {
        state.PauseTiming();
        const OpenIocIndicator::List::Ptr indicators = zelvor::testing::makeIndicators(specs);
        RegistryItem::List::Ptr items = boost::make_shared<RegistryItem::List>();
        items->reserve(kObjects);
        for (int o = 0; o < kObjects; ++o) {
            const std::vector<unsigned char> data =
                registryText("C:\\Program Files\\App\\app" + std::to_string(o) + ".exe");
            items->push_back(RegistryItem::make(data.data(), data.size(),
                                                "Value" + std::to_string(o),
                                                "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                                REG_SZ, HIVE_HKEY_LOCAL_MACHINE, 0, 0));
        }
        VectorBackedDocumentTypeGenerator<RegistryItem>::Ptr generator =
            boost::make_shared<VectorBackedDocumentTypeGenerator<RegistryItem>>(items);
        state.ResumeTiming();

        evaluateIndicatorsAgainstObjects<RegistryItem>(
            context, indicators, [&generator]() { return generator->nextItem(); });

        state.PauseTiming();
        // Every field was tested and none of the indicators hit.
        if (indicators->front()->hasHit() || indicators->front()->hasMessage()) {
            state.SkipWithError("unexpected evaluation result");
        }
        generator.reset();
        items.reset();  // freed outside the timing
        state.ResumeTiming();
    }
    state.counters["objects_per_s"] = benchmark::Counter(
        static_cast<double>(kObjects), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["terms_per_s"] =
        benchmark::Counter(static_cast<double>(kObjects) * kIndicators * 3,
                           benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(ThreeStringTerms)->Unit(benchmark::kMillisecond);
BENCHMARK(ExpensiveBehindFailingTerm)->Unit(benchmark::kMillisecond);
BENCHMARK(RegistryValueItems)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
