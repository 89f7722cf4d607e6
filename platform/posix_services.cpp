/*
 * Builds the services in the order the class declares them, the file system first because the
 * environment and the process starter take it, and then bundles references to them.
 */
#include "platform/posix_services.h"

namespace tovik::platform {

PosixServices::PosixServices()
    : env(fs.drives()), processes(fs), no_events_(clock), platform_{fs,
                                                                    clock,
                                                                    env,
                                                                    processes,
                                                                    console_warnings_,
                                                                    no_events_} {}

// The bundle only refers to the caller's box and pump, so both must outlive this object.
PosixServices::PosixServices(WarningBox& warnings, EventPump& events)
    : env(fs.drives()), processes(fs), no_events_(clock), platform_{fs,        clock,    env,
                                                                    processes, warnings, events} {}

}  // namespace tovik::platform
