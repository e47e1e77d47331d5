// Finds the mailbox among "DSK1:" to "DSK5:" by its signature sector.
#pragma once

constexpr const char* kLinkDeviceNames[] = {"DSK1:", "DSK2:", "DSK3:", "DSK4:", "DSK5:"};
constexpr const char kSignatureV1[] = "DARVENT0001";
constexpr const char kSignatureV2[] = "DARVENT0002";
constexpr int kSignatureLength = 11;

void discoverLinkDevice();
