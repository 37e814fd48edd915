# The module's TCP/IP stack under the socket seam (src/platform/net.h):
#   host: every module socket is a host socket (src/platform/host/net/net_*_host.cpp);
#   lwip: lwIP runs in the firmware process on Ethernet frames that the board
#         carries (src/platform/host/net/lwip/), compiled from Debian's lwIP
#         sources, which scripts/fetch-lwip.sh puts into .deps/lwip.
set(TARKO_NET_STACK host CACHE STRING "The module's TCP/IP stack: host or lwip")
set_property(CACHE TARKO_NET_STACK PROPERTY STRINGS host lwip)
if(NOT TARKO_NET_STACK MATCHES "^(host|lwip)$")
  message(FATAL_ERROR "TARKO_NET_STACK must be host or lwip, not ${TARKO_NET_STACK}")
endif()

# The files of the host socket stack, which the lwIP build leaves out.
set(TARKO_HOST_STACK_FILES net_tcp_host.cpp net_udp_host.cpp dns_host.cpp ping_host.cpp dns_responder_host.cpp
    stack_netif_host.cpp)

# tarko_net_stack_sources(LIST): keeps the files of the chosen stack in LIST.
function(tarko_net_stack_sources list)
  set(files ${${list}})
  if(TARKO_NET_STACK STREQUAL "lwip")
    foreach(name ${TARKO_HOST_STACK_FILES})
      list(FILTER files EXCLUDE REGEX "/src/platform/host/net/${name}$")
    endforeach()
  else()
    list(FILTER files EXCLUDE REGEX "/src/platform/host/net/lwip/")
  endif()
  set(${list} ${files} PARENT_SCOPE)
endfunction()

# lwIP itself, whenever its sources are there (make deps): the lwip build's
# stack and the frame fuzz target use it.
set(LWIP_DIR ${CMAKE_SOURCE_DIR}/.deps/lwip)
set(TARKO_LWIP_PORT ${CMAKE_SOURCE_DIR}/src/platform/host/net/lwip)
if(EXISTS ${LWIP_DIR}/src/core/tcp.c)
  # The parts the module uses: core, IPv4 with ARP and DHCP, Ethernet.
  set(TARKO_LWIP_SOURCES init.c def.c dns.c inet_chksum.c ip.c mem.c memp.c netif.c pbuf.c raw.c stats.c
      sys.c tcp.c tcp_in.c tcp_out.c timeouts.c udp.c ipv4/dhcp.c ipv4/etharp.c ipv4/icmp.c ipv4/ip4.c
      ipv4/ip4_addr.c ipv4/ip4_frag.c)
  list(TRANSFORM TARKO_LWIP_SOURCES PREPEND ${LWIP_DIR}/src/core/)
  list(APPEND TARKO_LWIP_SOURCES ${LWIP_DIR}/src/netif/ethernet.c)
  add_library(tarko_lwip STATIC ${TARKO_LWIP_SOURCES})
  target_include_directories(tarko_lwip SYSTEM PUBLIC ${TARKO_LWIP_PORT} ${LWIP_DIR}/src/include)
  target_compile_options(tarko_lwip PRIVATE -w)
elseif(TARKO_NET_STACK STREQUAL "lwip")
  message(FATAL_ERROR "lwIP sources missing in ${LWIP_DIR}: run scripts/fetch-lwip.sh (make deps)")
endif()

# What the simulator and the board's test objects link and define for the stack.
if(TARKO_NET_STACK STREQUAL "lwip")
  set(TARKO_NET_STACK_LIBRARIES tarko_lwip)
  set(TARKO_NET_STACK_DEFINITIONS TARKO_NET_STACK_LWIP=1)
else()
  set(TARKO_NET_STACK_LIBRARIES)
  set(TARKO_NET_STACK_DEFINITIONS)
endif()
