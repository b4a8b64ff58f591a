#pragma once

// The system group whose members may use the service's local API.
inline constexpr const char *kServiceGroup = "corvane";
