/* How lwIP is built: IPv4 and TCP only, on the dispatcher thread alone, behind a glue that rewrites every packet. */
#pragma once

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_NETCONN 0
#define LWIP_SOCKET 0
/* The glue calls tcp_tmr itself. */
#define LWIP_TIMERS 0

#define LWIP_IPV4 1
#define LWIP_IPV6 0
#define LWIP_TCP 1
#define LWIP_UDP 0
#define LWIP_RAW 0
#define LWIP_ICMP 0
#define LWIP_ARP 0
#define LWIP_ETHERNET 0
#define IP_REASSEMBLY 1
#define IP_FRAG 0

/* Rewriting leaves the checksums of incoming packets wrong, and the glue computes those of outgoing ones. */
#define CHECKSUM_GEN_IP 0
#define CHECKSUM_GEN_TCP 0
#define CHECKSUM_CHECK_IP 0
#define CHECKSUM_CHECK_TCP 0
#define LWIP_CHKSUM_ALGORITHM 3

/* The pools and the heap hold structures with pointers in them. */
#define MEM_ALIGNMENT __SIZEOF_POINTER__
#define MEM_SIZE (8 * 1024 * 1024)
/* Every block of the heap can hold a full segment. Smaller gaps would make each allocation walk past them. */
#define MIN_SIZE 1408
#define MEMP_NUM_TCP_PCB 800
#define MEMP_NUM_TCP_PCB_LISTEN 1
#define MEMP_NUM_TCP_SEG 1024
#define PBUF_POOL_SIZE 2048
#define PBUF_POOL_BUFSIZE 1372

/* One TCP segment fills one segment of a channel. */
#define TCP_MSS 1316
#define TCP_WND (40 * TCP_MSS)
#define TCP_SND_BUF (40 * TCP_MSS)
#define TCP_SND_QUEUELEN 1024
#define TCP_TTL 255

/* The proxy shares the segments out by the pools' counters. No others are kept. */
#define LWIP_STATS 1
#define MEMP_STATS 1
#define MEM_STATS 0
#define LINK_STATS 0
#define IP_STATS 0
#define IPFRAG_STATS 0
#define TCP_STATS 0
