// The move-only owner of a Windows socket, whose "no handle" is INVALID_SOCKET.
#pragma once
#include <winsock2.h>

#include "win/UniqueHandle.h"

namespace win {

struct SocketTraits {
  using Handle = SOCKET;
  static Handle Invalid() noexcept { return INVALID_SOCKET; }
  static void Close(Handle h) noexcept { ::closesocket(h); }
};

using UniqueSocket = UniqueHandle<SocketTraits>;

}  // namespace win
