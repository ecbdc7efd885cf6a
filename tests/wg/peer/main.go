// A WireGuard peer for the tunnel's tests and benchmarks, made of Debian's
// wireguard-go device and gVisor's network stack as its interface, so that it
// needs no root and no TUN device. It binds its UDP socket on a loopback
// address only.
//
// As the home side (the default) it serves on its tunnel address:
//
//	7     echo
//	9     sink: an 8-byte big-endian length, that many bytes, answered by the
//	      8-byte count it read
//	53    DNS (UDP): A records of the names given with -dns, NXDOMAIN otherwise
//	port  each -forward port=host:port, a TCP forward to a server on the host
//
// With -bench it is the client side instead: it measures, against a home
// side, the time to the first TCP connection through a fresh device, the
// round trip of small MQTT publishes with QoS 1 and the bulk throughput, and
// prints them as one JSON line.
//
// It prints "ready port=N" once listening. On standard input, the line "get"
// answers the device's state text followed by a line ".", and the end of the
// input ends the program (so it never outlives the test that started it).
// With -record every datagram is written to a file as "in <hex>" or
// "out <hex>".
package main

import (
	"bufio"
	"context"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"net/netip"
	"os"
	"sort"
	"strings"
	"sync"
	"time"

	"golang.zx2c4.com/wireguard/conn"
	"golang.zx2c4.com/wireguard/device"
	"golang.zx2c4.com/wireguard/tun"
	"gvisor.dev/gvisor/pkg/bufferv2"
	"gvisor.dev/gvisor/pkg/tcpip"
	"gvisor.dev/gvisor/pkg/tcpip/adapters/gonet"
	"gvisor.dev/gvisor/pkg/tcpip/header"
	"gvisor.dev/gvisor/pkg/tcpip/link/channel"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv4"
	"gvisor.dev/gvisor/pkg/tcpip/network/ipv6"
	"gvisor.dev/gvisor/pkg/tcpip/stack"
	"gvisor.dev/gvisor/pkg/tcpip/transport/icmp"
	"gvisor.dev/gvisor/pkg/tcpip/transport/tcp"
	"gvisor.dev/gvisor/pkg/tcpip/transport/udp"
)

// --- datagram recording

type recorder struct {
	mu sync.Mutex
	f  *os.File
}

func (r *recorder) log(dir string, b []byte) {
	if r == nil {
		return
	}
	r.mu.Lock()
	defer r.mu.Unlock()
	fmt.Fprintf(r.f, "%s %s\n", dir, hex.EncodeToString(b))
}

// --- a UDP bind on one loopback address

type endpoint struct{ addr netip.AddrPort }

func (e *endpoint) ClearSrc()           {}
func (e *endpoint) SrcToString() string { return "" }
func (e *endpoint) DstToString() string { return e.addr.String() }
func (e *endpoint) DstToBytes() []byte  { b, _ := e.addr.MarshalBinary(); return b }
func (e *endpoint) DstIP() netip.Addr   { return e.addr.Addr() }
func (e *endpoint) SrcIP() netip.Addr   { return netip.Addr{} }

type loopBind struct {
	mu   sync.Mutex
	host string
	c    *net.UDPConn
	rec  *recorder
}

func (b *loopBind) Open(port uint16) ([]conn.ReceiveFunc, uint16, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	if b.c != nil {
		return nil, 0, conn.ErrBindAlreadyOpen
	}
	c, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.ParseIP(b.host), Port: int(port)})
	if err != nil {
		return nil, 0, err
	}
	b.c = c
	recv := func(buf []byte) (int, conn.Endpoint, error) {
		n, ap, err := c.ReadFromUDPAddrPort(buf)
		if err != nil {
			return 0, nil, err
		}
		b.rec.log("in", buf[:n])
		return n, &endpoint{netip.AddrPortFrom(ap.Addr().Unmap(), ap.Port())}, nil
	}
	return []conn.ReceiveFunc{recv}, uint16(c.LocalAddr().(*net.UDPAddr).Port), nil
}

func (b *loopBind) Close() error {
	b.mu.Lock()
	defer b.mu.Unlock()
	if b.c != nil {
		b.c.Close()
		b.c = nil
	}
	return nil
}

func (b *loopBind) SetMark(uint32) error { return nil }

func (b *loopBind) Send(buf []byte, ep conn.Endpoint) error {
	b.mu.Lock()
	c := b.c
	b.mu.Unlock()
	if c == nil {
		return net.ErrClosed
	}
	e, ok := ep.(*endpoint)
	if !ok {
		return conn.ErrWrongEndpointType
	}
	b.rec.log("out", buf)
	_, err := c.WriteToUDPAddrPort(buf, e.addr)
	return err
}

func (b *loopBind) ParseEndpoint(s string) (conn.Endpoint, error) {
	ap, err := netip.ParseAddrPort(s)
	if err != nil {
		return nil, err
	}
	return &endpoint{ap}, nil
}

func (b *loopBind) port() int {
	b.mu.Lock()
	defer b.mu.Unlock()
	if b.c == nil {
		return 0
	}
	return b.c.LocalAddr().(*net.UDPAddr).Port
}

// --- the device's interface: a gVisor stack behind a channel endpoint

type netTun struct {
	ep       *channel.Endpoint
	s        *stack.Stack
	events   chan tun.Event
	incoming chan *bufferv2.View
	closed   chan struct{}
	mtu      int
	once     sync.Once
	mu       sync.RWMutex // writes hold it shared; Close waits for them
}

func newNetTun(addrs []netip.Addr, mtu int) (*netTun, error) {
	t := &netTun{
		ep:       channel.New(1024, uint32(mtu), ""),
		events:   make(chan tun.Event, 1),
		incoming: make(chan *bufferv2.View, 1024),
		closed:   make(chan struct{}),
		mtu:      mtu,
		s: stack.New(stack.Options{
			NetworkProtocols:   []stack.NetworkProtocolFactory{ipv4.NewProtocol, ipv6.NewProtocol},
			TransportProtocols: []stack.TransportProtocolFactory{tcp.NewProtocol, udp.NewProtocol, icmp.NewProtocol4, icmp.NewProtocol6},
			HandleLocal:        true,
		}),
	}
	sack := tcpip.TCPSACKEnabled(true)
	t.s.SetTransportProtocolOption(tcp.ProtocolNumber, &sack)
	t.ep.AddNotify(t)
	if err := t.s.CreateNIC(1, t.ep); err != nil {
		return nil, fmt.Errorf("CreateNIC: %v", err)
	}
	for _, a := range addrs {
		proto := ipv4.ProtocolNumber
		if a.Is6() {
			proto = ipv6.ProtocolNumber
		}
		pa := tcpip.ProtocolAddress{Protocol: proto, AddressWithPrefix: tcpip.Address(a.AsSlice()).WithPrefix()}
		if err := t.s.AddProtocolAddress(1, pa, stack.AddressProperties{}); err != nil {
			return nil, fmt.Errorf("AddProtocolAddress(%v): %v", a, err)
		}
	}
	t.s.AddRoute(tcpip.Route{Destination: header.IPv4EmptySubnet, NIC: 1})
	t.s.AddRoute(tcpip.Route{Destination: header.IPv6EmptySubnet, NIC: 1})
	t.events <- tun.EventUp
	return t, nil
}

func (t *netTun) File() *os.File { return nil }

func (t *netTun) Read(buf []byte, offset int) (int, error) {
	select {
	case v := <-t.incoming:
		n := copy(buf[offset:], v.AsSlice())
		v.Release()
		return n, nil
	case <-t.closed:
		return 0, os.ErrClosed
	}
}

func (t *netTun) Write(buf []byte, offset int) (int, error) {
	pkt := buf[offset:]
	if len(pkt) == 0 {
		return 0, nil
	}
	t.mu.RLock()
	defer t.mu.RUnlock()
	select {
	case <-t.closed:
		return 0, os.ErrClosed
	default:
	}
	pkb := stack.NewPacketBuffer(stack.PacketBufferOptions{Payload: bufferv2.MakeWithData(pkt)})
	switch pkt[0] >> 4 {
	case 4:
		t.ep.InjectInbound(header.IPv4ProtocolNumber, pkb)
	case 6:
		t.ep.InjectInbound(header.IPv6ProtocolNumber, pkb)
	}
	return len(buf), nil
}

// WriteNotify is called by the channel endpoint when the stack sends; it
// waits for room, as a device queue does, until the device closes.
func (t *netTun) WriteNotify() {
	pkt := t.ep.Read()
	if pkt.IsNil() {
		return
	}
	v := pkt.ToView()
	pkt.DecRef()
	select {
	case t.incoming <- v:
	case <-t.closed:
		v.Release()
	}
}

func (t *netTun) Flush() error           { return nil }
func (t *netTun) MTU() (int, error)      { return t.mtu, nil }
func (t *netTun) Name() (string, error)  { return "wgpeer", nil }
func (t *netTun) Events() chan tun.Event { return t.events }

func (t *netTun) Close() error {
	t.once.Do(func() {
		close(t.closed)
		// the writes under way end first: the endpoint loses its stack below
		t.mu.Lock()
		t.s.RemoveNIC(1)
		t.ep.Close()
		close(t.events)
		t.mu.Unlock()
	})
	return nil
}

// --- one peer: device, bind and stack

type options struct {
	listen, private, peer, psk, allowed, endpoint string
	keepalive                                     int
	addrs                                         []netip.Addr
	mtu                                           int
	rec                                           *recorder
}

type peer struct {
	dev  *device.Device
	bind *loopBind
	tun  *netTun
}

func startPeer(o options) (*peer, error) {
	t, err := newNetTun(o.addrs, o.mtu)
	if err != nil {
		return nil, err
	}
	host, portText, err := net.SplitHostPort(o.listen)
	if err != nil {
		return nil, err
	}
	b := &loopBind{host: host, rec: o.rec}
	dev := device.NewDevice(t, b, device.NewLogger(device.LogLevelSilent, ""))
	cfg := fmt.Sprintf("private_key=%s\nlisten_port=%s\npublic_key=%s\n", o.private, portText, o.peer)
	if o.psk != "" {
		cfg += "preshared_key=" + o.psk + "\n"
	}
	if o.endpoint != "" {
		cfg += "endpoint=" + o.endpoint + "\n"
	}
	if o.keepalive > 0 {
		cfg += fmt.Sprintf("persistent_keepalive_interval=%d\n", o.keepalive)
	}
	for _, a := range strings.Split(o.allowed, ",") {
		cfg += "allowed_ip=" + strings.TrimSpace(a) + "\n"
	}
	if err := dev.IpcSet(cfg); err != nil {
		dev.Close()
		return nil, err
	}
	if err := dev.Up(); err != nil {
		dev.Close()
		return nil, err
	}
	return &peer{dev: dev, bind: b, tun: t}, nil
}

func (p *peer) close() { p.dev.Close() }

func netOf(a netip.Addr) tcpip.NetworkProtocolNumber {
	if a.Is6() {
		return ipv6.ProtocolNumber
	}
	return ipv4.ProtocolNumber
}

func full(a netip.Addr, port int) tcpip.FullAddress {
	return tcpip.FullAddress{NIC: 1, Addr: tcpip.Address(a.AsSlice()), Port: uint16(port)}
}

// --- the home side's services

func serveTCP(p *peer, a netip.Addr, port int, handle func(net.Conn)) error {
	l, err := gonet.ListenTCP(p.tun.s, full(a, port), netOf(a))
	if err != nil {
		return err
	}
	go func() {
		for {
			c, err := l.Accept()
			if err != nil {
				return
			}
			go func() {
				defer c.Close()
				handle(c)
			}()
		}
	}()
	return nil
}

func echo(c net.Conn) { io.Copy(c, c) }

func sink(c net.Conn) {
	var hdr [8]byte
	if _, err := io.ReadFull(c, hdr[:]); err != nil {
		return
	}
	n, _ := io.CopyN(io.Discard, c, int64(binary.BigEndian.Uint64(hdr[:])))
	binary.BigEndian.PutUint64(hdr[:], uint64(n))
	c.Write(hdr[:])
}

func forward(target string) func(net.Conn) {
	return func(c net.Conn) {
		up, err := net.Dial("tcp", target)
		if err != nil {
			return
		}
		defer up.Close()
		done := make(chan struct{}, 2)
		go func() { io.Copy(up, c); up.(*net.TCPConn).CloseWrite(); done <- struct{}{} }()
		go func() { io.Copy(c, up); done <- struct{}{} }()
		<-done
		<-done
	}
}

// answerDNS answers one query: A records of known names, NXDOMAIN for the
// others; nil for what is no query.
func answerDNS(q []byte, names map[string]netip.Addr) []byte {
	if len(q) < 12 || q[2]&0x80 != 0 || binary.BigEndian.Uint16(q[4:]) != 1 {
		return nil
	}
	at := 12
	var labels []string
	for {
		if at >= len(q) {
			return nil
		}
		n := int(q[at])
		if n == 0 {
			at++
			break
		}
		if n > 63 || at+1+n > len(q) {
			return nil
		}
		labels = append(labels, string(q[at+1:at+1+n]))
		at += 1 + n
	}
	if at+4 > len(q) {
		return nil
	}
	qtype := binary.BigEndian.Uint16(q[at:])
	question := q[12 : at+4]
	name := strings.ToLower(strings.Join(labels, "."))
	resp := make([]byte, 12, 512)
	copy(resp, q[:2])
	resp[2] = 0x81 // answer, recursion desired
	resp[3] = 0x80 // recursion available
	binary.BigEndian.PutUint16(resp[4:], 1)
	resp = append(resp, question...)
	ip, known := names[name]
	switch {
	case !known:
		resp[3] |= 3
	case qtype == 1 && ip.Is4():
		binary.BigEndian.PutUint16(resp[6:], 1)
		resp = append(resp, 0xc0, 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4)
		resp = append(resp, ip.AsSlice()...)
	}
	return resp
}

func serveDNS(p *peer, a netip.Addr, names map[string]netip.Addr) error {
	laddr := full(a, 53)
	c, err := gonet.DialUDP(p.tun.s, &laddr, nil, netOf(a))
	if err != nil {
		return err
	}
	go func() {
		buf := make([]byte, 1500)
		for {
			n, from, err := c.ReadFrom(buf)
			if err != nil {
				return
			}
			if resp := answerDNS(buf[:n], names); resp != nil {
				c.WriteTo(resp, from)
			}
		}
	}()
	return nil
}

// --- the client side's measurements

func mqttConnect(c net.Conn) error {
	id := "wgpeer-bench"
	body := []byte{0, 4, 'M', 'Q', 'T', 'T', 4, 2, 0, 60, 0, byte(len(id))}
	body = append(body, id...)
	if _, err := c.Write(append([]byte{0x10, byte(len(body))}, body...)); err != nil {
		return err
	}
	var ack [4]byte
	if _, err := io.ReadFull(c, ack[:]); err != nil {
		return err
	}
	if ack[0] != 0x20 || ack[3] != 0 {
		return fmt.Errorf("connection refused: % x", ack)
	}
	return nil
}

func mqttPublish(c net.Conn, id uint16) error {
	topic, payload := "bench/rtt", "x"
	var b []byte
	b = append(b, 0, byte(len(topic)))
	b = append(b, topic...)
	b = append(b, byte(id>>8), byte(id))
	b = append(b, payload...)
	if _, err := c.Write(append([]byte{0x32, byte(len(b))}, b...)); err != nil {
		return err
	}
	var ack [4]byte
	if _, err := io.ReadFull(c, ack[:]); err != nil {
		return err
	}
	if ack[0] != 0x40 || binary.BigEndian.Uint16(ack[2:]) != id {
		return fmt.Errorf("unexpected answer % x", ack)
	}
	return nil
}

type benchResult struct {
	HandshakeMs []float64 `json:"handshake_ms"`
	PublishUs   []float64 `json:"publish_us"`
	BulkBytes   int64     `json:"bulk_bytes"`
	BulkSeconds float64   `json:"bulk_seconds"`
}

func bench(o options, target netip.Addr, rounds, publishes int, bulk int64) (*benchResult, error) {
	r := &benchResult{}
	dial := func(p *peer, port int) (net.Conn, error) {
		ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
		defer cancel()
		return gonet.DialContextTCP(ctx, p.tun.s, full(target, port), netOf(target))
	}
	for i := 0; i < rounds; i++ {
		// the home side takes one initiation per 20 ms at most
		time.Sleep(60 * time.Millisecond)
		t0 := time.Now()
		p, err := startPeer(o)
		if err != nil {
			return nil, err
		}
		c, err := dial(p, 7)
		if err != nil {
			p.close()
			return nil, fmt.Errorf("handshake round %d: %v", i, err)
		}
		r.HandshakeMs = append(r.HandshakeMs, float64(time.Since(t0).Microseconds())/1000)
		c.Close()
		p.close()
	}
	time.Sleep(60 * time.Millisecond)
	p, err := startPeer(o)
	if err != nil {
		return nil, err
	}
	defer p.close()
	if publishes > 0 {
		c, err := dial(p, 1883)
		if err != nil {
			return nil, err
		}
		if err := mqttConnect(c); err != nil {
			return nil, err
		}
		for i := 0; i < publishes+10; i++ {
			t0 := time.Now()
			if err := mqttPublish(c, uint16(i+1)); err != nil {
				return nil, err
			}
			if i >= 10 { // the first ones warm up
				r.PublishUs = append(r.PublishUs, float64(time.Since(t0).Nanoseconds())/1000)
			}
		}
		c.Write([]byte{0xe0, 0})
		c.Close()
	}
	if bulk > 0 {
		c, err := dial(p, 9)
		if err != nil {
			return nil, err
		}
		defer c.Close()
		t0 := time.Now()
		var hdr [8]byte
		binary.BigEndian.PutUint64(hdr[:], uint64(bulk))
		if _, err := c.Write(hdr[:]); err != nil {
			return nil, err
		}
		chunk := make([]byte, 64<<10)
		for left := bulk; left > 0; {
			n := int64(len(chunk))
			if left < n {
				n = left
			}
			if _, err := c.Write(chunk[:n]); err != nil {
				return nil, err
			}
			left -= n
		}
		if _, err := io.ReadFull(c, hdr[:]); err != nil {
			return nil, err
		}
		r.BulkSeconds = time.Since(t0).Seconds()
		r.BulkBytes = int64(binary.BigEndian.Uint64(hdr[:]))
	}
	sort.Float64s(r.HandshakeMs)
	sort.Float64s(r.PublishUs)
	return r, nil
}

// --- main

func main() {
	var o options
	var addrs, forwards, dns, record, benchTarget string
	var benchMode bool
	var rounds, publishes int
	var bulk int64
	flag.StringVar(&o.listen, "listen", "127.0.0.1:0", "UDP address (loopback) to bind")
	flag.StringVar(&o.private, "private", "", "own private key, hex")
	flag.StringVar(&o.peer, "peer", "", "the peer's public key, hex")
	flag.StringVar(&o.psk, "psk", "", "preshared key, hex")
	flag.StringVar(&o.allowed, "allowed", "0.0.0.0/0", "the peer's allowed IPs, comma-separated")
	flag.StringVar(&o.endpoint, "endpoint", "", "the peer's endpoint ip:port")
	flag.IntVar(&o.keepalive, "keepalive", 0, "persistent keep-alive in seconds")
	flag.IntVar(&o.mtu, "mtu", 1420, "interface MTU")
	flag.StringVar(&addrs, "addr", "10.66.0.1", "tunnel addresses, comma-separated")
	flag.StringVar(&forwards, "forward", "", "port=host:port,… TCP forwards to the host")
	flag.StringVar(&dns, "dns", "", "name=ip,… answered by the DNS service")
	flag.StringVar(&record, "record", "", "file that receives every datagram in hex")
	flag.BoolVar(&benchMode, "bench", false, "client side: measure against -target")
	flag.StringVar(&benchTarget, "target", "10.66.0.1", "the home side's tunnel address")
	flag.IntVar(&rounds, "rounds", 20, "fresh devices for the handshake time")
	flag.IntVar(&publishes, "publishes", 200, "MQTT publishes for the round trip")
	flag.Int64Var(&bulk, "bulk", 64<<20, "bytes for the throughput")
	flag.Parse()

	fail := func(err error) {
		fmt.Fprintln(os.Stderr, "wgpeer:", err)
		os.Exit(1)
	}
	for _, a := range strings.Split(addrs, ",") {
		ip, err := netip.ParseAddr(strings.TrimSpace(a))
		if err != nil {
			fail(err)
		}
		o.addrs = append(o.addrs, ip)
	}
	if record != "" {
		f, err := os.Create(record)
		if err != nil {
			fail(err)
		}
		defer f.Close()
		o.rec = &recorder{f: f}
	}

	if benchMode {
		target, err := netip.ParseAddr(benchTarget)
		if err != nil {
			fail(err)
		}
		r, err := bench(o, target, rounds, publishes, bulk)
		if err != nil {
			fail(err)
		}
		out, _ := json.Marshal(r)
		fmt.Println(string(out))
		return
	}

	p, err := startPeer(o)
	if err != nil {
		fail(err)
	}
	defer p.close()
	home := o.addrs[0]
	if err := serveTCP(p, home, 7, echo); err != nil {
		fail(err)
	}
	if err := serveTCP(p, home, 9, sink); err != nil {
		fail(err)
	}
	for _, f := range strings.Split(forwards, ",") {
		if f == "" {
			continue
		}
		port, target, ok := strings.Cut(f, "=")
		var n int
		if _, err := fmt.Sscan(port, &n); !ok || err != nil {
			fail(errors.New("bad -forward " + f))
		}
		if err := serveTCP(p, home, n, forward(target)); err != nil {
			fail(err)
		}
	}
	names := map[string]netip.Addr{}
	for _, d := range strings.Split(dns, ",") {
		if d == "" {
			continue
		}
		name, ip, ok := strings.Cut(d, "=")
		addr, err := netip.ParseAddr(ip)
		if !ok || err != nil {
			fail(errors.New("bad -dns " + d))
		}
		names[strings.ToLower(name)] = addr
	}
	if err := serveDNS(p, home, names); err != nil {
		fail(err)
	}
	fmt.Printf("ready port=%d\n", p.bind.port())
	os.Stdout.Sync()

	in := bufio.NewScanner(os.Stdin)
	for in.Scan() {
		if strings.TrimSpace(in.Text()) == "get" {
			state, err := p.dev.IpcGet()
			if err != nil {
				state = "error=" + err.Error() + "\n"
			}
			fmt.Print(state + ".\n")
			os.Stdout.Sync()
		}
	}
}
