#pragma once
// Prints each benchmark as one line: its name, CPU and wall time per iteration
// and its counters, without the table and machine description of the default.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>

class OneLineReporter : public benchmark::BenchmarkReporter
{
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::printf("%s: failed (%s)\n", run.benchmark_name().c_str(),
                            run.error_message.c_str());
                continue;
            }
            const char* unit = benchmark::GetTimeUnitString(run.time_unit);
            std::string counters;
            for (const auto& [name, counter] : run.counters) {
                char value[32];
                std::snprintf(value, sizeof value, "%.3g", double(counter.value));
                counters += ", " + name + " " + value;
            }
            std::printf("%s: %.3g %s CPU, %.3g %s wall per iteration (%lld iterations%s)\n",
                        run.benchmark_name().c_str(), run.GetAdjustedCPUTime(), unit,
                        run.GetAdjustedRealTime(), unit, static_cast<long long>(run.iterations),
                        counters.c_str());
        }
    }
};
