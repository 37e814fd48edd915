/* lwIP configuration of the module's stack: an MCU-like set-up.
 *
 * NO_SYS: lwIP runs without its own threads. One stack thread (lwip_stack.cpp)
 * owns it: it reads the frames, runs the timers, and every other thread calls
 * into lwIP only while it holds the stack lock. Pools are fixed and sized for
 * the 8 socket channels, the web server, DNS and DHCP. */
#ifndef TARKO_LWIPOPTS_H
#define TARKO_LWIPOPTS_H

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
#define LWIP_TIMERS 1

/* Memory: fixed pools and one heap for outgoing segments. */
#define MEM_ALIGNMENT 8
#define MEM_SIZE (64 * 1024)
#define MEMP_NUM_PBUF 64
#define MEMP_NUM_RAW_PCB 4
#define MEMP_NUM_UDP_PCB 40
#define MEMP_NUM_TCP_PCB 48
#define MEMP_NUM_TCP_PCB_LISTEN 16
#define MEMP_NUM_TCP_SEG 256
#define MEMP_NUM_REASSDATA 8
#define MEMP_NUM_FRAG_PBUF 16
#define MEMP_NUM_ARP_QUEUE 32
#define PBUF_POOL_SIZE 128
#define ARP_TABLE_SIZE 16
/* lwIP's own timers plus the interfaces' second announcement (two). */
#define MEMP_NUM_SYS_TIMEOUT (LWIP_NUM_SYS_TIMEOUT_INTERNAL + 4)
#define ARP_QUEUEING 1

/* IPv4 with fragments, ICMP, ARP, DHCP client, DNS resolver. */
#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_ARP 1
#define LWIP_ETHERNET 1
#define LWIP_ICMP 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_DHCP 1
#define DHCP_DOES_ARP_CHECK 0
#define LWIP_DNS 1
#define DNS_MAX_SERVERS 2
#define DNS_TABLE_SIZE 8
#define DNS_MAX_NAME_LENGTH 256
/* A silent server is asked again 1, 2, ... 10 s apart, so a lookup lasts as
 * long as its caller's time-out (up to about a minute), as the SDK's does. */
#define DNS_MAX_RETRIES 10
#define LWIP_DNS_SECURE (LWIP_DNS_SECURE_RAND_XID | LWIP_DNS_SECURE_RAND_SRC_PORT)
#define IP_REASSEMBLY 1
#define IP_FRAG 1
#define IP_REASS_MAX_PBUFS 48
#define LWIP_NETIF_LOOPBACK 0
#define LWIP_HAVE_LOOPIF 0
#define LWIP_SINGLE_NETIF 0
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_NETIF_LINK_CALLBACK 0
#define LWIP_NETIF_HOSTNAME 1
#define SO_REUSE 1
#define LWIP_RAND() tarko_lwip_random()
#define LWIP_TCP_KEEPALIVE 1

/* TCP: an Ethernet MSS and a window of a few segments, as a Wi-Fi module's
 * stack keeps. */
#define TCP_MSS 1460
#define TCP_WND (4 * TCP_MSS)
#define TCP_SND_BUF (8 * TCP_MSS)
#define TCP_SND_QUEUELEN (4 * TCP_SND_BUF / TCP_MSS)
#define TCP_QUEUE_OOSEQ 1
#define LWIP_TCP_SACK_OUT 0
#define TCP_LISTEN_BACKLOG 1
#define TCP_DEFAULT_LISTEN_BACKLOG 1
#define LWIP_CALLBACK_API 1
/* TCP timers: the fast one every 100 ms (delayed acknowledgements), the slow
 * one every 200 ms, which is the tick of the retransmission time-out (the
 * sockets start it at 1 s, net_tcp_lwip.cpp). */
#define TCP_TMR_INTERVAL 100
#define LWIP_WND_SCALE 0

/* Checksums made and checked in software, every layer. */
#define CHECKSUM_GEN_IP 1
#define CHECKSUM_GEN_UDP 1
#define CHECKSUM_GEN_TCP 1
#define CHECKSUM_GEN_ICMP 1
#define CHECKSUM_CHECK_IP 1
#define CHECKSUM_CHECK_UDP 1
#define CHECKSUM_CHECK_TCP 1
#define CHECKSUM_CHECK_ICMP 1

/* Outgoing packets of the module's interfaces: the driver picks the netif by
 * source address or interface (lwip_netif.cpp), also for 127.0.0.0/8
 * destinations, which lwIP would otherwise refuse to route. */
#define LWIP_HOOK_IP4_ROUTE_SRC(src, dest) tarko_lwip_route((src), (dest))

#define LWIP_STATS 0
#define LWIP_STATS_DISPLAY 0
#define LWIP_DEBUG 0

#ifdef __cplusplus
extern "C" {
#endif
struct netif;
struct ip4_addr;
unsigned int tarko_lwip_random(void);
struct netif* tarko_lwip_route(const struct ip4_addr* src, const struct ip4_addr* dest);
#ifdef __cplusplus
}
#endif

#endif
