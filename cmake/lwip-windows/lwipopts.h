/* lwIP options of the Windows build: an operating-system port (its own
 * thread, the core lock), the raw API only, IPv4 and IPv6, TCP and UDP.
 * Window, segment and buffer sizes as Debian's Linux build has them, so that
 * the tunnel behaves the same on both systems. */
#ifndef TALLOX_LWIPOPTS_H
#define TALLOX_LWIPOPTS_H

#define NO_SYS 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0
#define LWIP_TCPIP_CORE_LOCKING 1

#define MEM_LIBC_MALLOC 1
#define MEMP_MEM_MALLOC 1
#define MEM_ALIGNMENT 8

#define LWIP_IPV4 1
#define LWIP_IPV6 1
#define LWIP_ICMP 1
#define LWIP_ICMP6 1
#define LWIP_IPV6_MLD 1
#define LWIP_IPV6_NUM_ADDRESSES 6
#define LWIP_IPV6_DUP_DETECT_ATTEMPTS 1
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define LWIP_DHCP 0
#define LWIP_IGMP 0
#define LWIP_DNS 0

#define TCP_MSS 1460
#define TCP_WND 0xFFFF
#define LWIP_WND_SCALE 1
#define TCP_RCV_SCALE 1
#define TCP_SND_BUF TCP_WND
#define LWIP_TCP_KEEPALIVE 1
#define LWIP_CHECKSUM_ON_COPY 1
#define LWIP_NETIF_TX_SINGLE_PBUF 1
#define LWIP_RANDOMIZE_INITIAL_LOCAL_PORTS 1

#define TCPIP_MBOX_SIZE 128
#define TCPIP_THREAD_STACKSIZE 0
#define TCPIP_THREAD_PRIO 0

#define LWIP_STATS 0
#define LWIP_STATS_DISPLAY 0

#endif
