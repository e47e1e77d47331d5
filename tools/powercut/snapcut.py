#!/usr/bin/env python3
"""snapcut.py MODE N [SEED]: N power cuts in one boot of the VM.

Instead of killing the VM, the emulator is stopped at a random moment and the card image copied
as it is at that moment: every write the guest issued either completed before the stop or was never
made, which is the card's state if the power had gone then. The VM then runs on to the next cut,
so a hundred cuts take minutes, not the hour of a boot per cut (cutf.sh, cutp.sh).

MODE F: the first save in fresh folders R1..R1500 (saver_fresh, initrd-fresh.gz).
MODE E, N, T: saves over and over into tzSET.DAT holding "__00", missing, or "__00xyz"
(saver_project, initrd.gz). One result line per cut; a summary at the end.
"""
import os, random, re, shutil, socket, subprocess, sys, time

FILTER = re.compile(r"^fsck.fat|differences between boot|mostly harmless|65:01/00|Not automatically|"
                    r"Dirty bit|removing dirty|Leaving filesystem|files, |Free cluster summary|"
                    r"Auto-correcting|^ *$")


def txt(n):
    k = n % 40
    return ('U' if k & 1 else '_') + ('A' if (k >> 1) & 1 else '_') + str((k >> 2) % 5) + str((k // 20) & 1)


class Monitor:
    def __init__(self, path):
        for _ in range(600):
            try:
                self.s = socket.socket(socket.AF_UNIX)
                self.s.connect(path)
                break
            except OSError:
                time.sleep(0.1)
        self.read()

    def read(self):
        data = b''
        while not data.endswith(b'(qemu) '):
            data += self.s.recv(4096)
        return data

    def cmd(self, line):
        self.s.sendall(line.encode() + b'\n')
        return self.read()


def fsck(image):
    out = subprocess.run(['fsck.fat', '-n', image], capture_output=True, text=True)
    lines = [l for l in (out.stdout + out.stderr).splitlines() if not FILTER.search(l)]
    return ' '.join(lines)[:200]


def reported(log):
    text = open(log, 'rb').read().decode('latin1')
    saves = re.findall(r'^C(\d+) ', text, re.M)
    return int(saves[-1]) if saves else 0


def check_fresh(image, last):
    shutil.rmtree('out', ignore_errors=True)
    os.mkdir('out')
    subprocess.run(['mcopy', '-s', '-n', '-i', image, '::/', 'out/'], capture_output=True)
    return subprocess.run(['python3', 'checkf.py', 'out/', str(last)], capture_output=True,
                          text=True).stdout.strip()


def check_existing(image, last, mode):
    got = subprocess.run(['mtype', '-i', image, '::tzSET.DAT'], capture_output=True)
    value = got.stdout.decode('latin1') if got.returncode == 0 else None
    old = txt(last) if last or mode != 'N' else None
    if mode == 'T' and last == 0:
        old = '__00xyz'
    if value == old or value == txt(last + 1):
        verdict = 'OK_NEW' if value == txt(last + 1) else 'OK_OLD'
    elif value == '' and old is None:
        verdict = 'NEXT_EMPTY'  # the first save was creating the file
    else:
        verdict = 'BAD'
    return 'on_disk=%r verdict=%s' % (value, verdict)


def main():
    mode, count = sys.argv[1], int(sys.argv[2])
    random.seed(int(sys.argv[3]) if len(sys.argv) > 3 else None)
    fresh = mode == 'F'
    if fresh:
        if not os.path.exists('fresh-template.img'):
            subprocess.run(['truncate', '-s', '64M', 'fresh-template.img'], check=True)
            subprocess.run(['mkfs.vfat', '-F', '32', 'fresh-template.img'], check=True,
                           capture_output=True)
            subprocess.run(['mmd', '-i', 'fresh-template.img'] +
                           ['::R%d' % n for n in range(1, 1501)], check=True)
        shutil.copy('fresh-template.img', 'fat.img')
    else:
        subprocess.run(['rm', '-f', 'fat.img'])
        subprocess.run(['truncate', '-s', '64M', 'fat.img'], check=True)
        subprocess.run(['mkfs.vfat', '-F', '32', 'fat.img'], check=True, capture_output=True)
        seed = {'E': b'__00', 'T': b'__00xyz'}.get(mode)
        if seed:
            open('seed.bin', 'wb').write(seed)
            subprocess.run(['mcopy', '-i', 'fat.img', 'seed.bin', '::tzSET.DAT'], check=True)
    for f in ('run.log', 'mon.sock'):
        if os.path.exists(f):
            os.unlink(f)
    qemu = subprocess.Popen([
        'qemu-system-x86_64', '-accel', 'tcg', '-m', '256', '-display', 'none', '-no-reboot',
        '-kernel', 'k/boot/vmlinuz-6.1.0-58-amd64',
        '-initrd', 'initrd-fresh.gz' if fresh else 'initrd.gz',
        '-append', 'console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init savermode=%d' %
        (7 if fresh else 5),
        '-drive', 'file=fat.img,format=raw,if=virtio,cache=directsync',
        '-serial', 'file:run.log', '-monitor', 'unix:mon.sock,server=on,wait=off'],
        stdin=subprocess.DEVNULL)
    try:
        monitor = Monitor('mon.sock')
        start = 'PREP' if fresh else 'L'
        while not re.search(r'^%s' % start, open('run.log', 'rb').read().decode('latin1'), re.M):
            if qemu.poll() is not None:
                sys.exit('the VM ended before the saver started')
            time.sleep(0.1)
        totals = {}
        for cut in range(1, count + 1):
            time.sleep(random.choice([random.uniform(0, 0.05), random.uniform(0, 0.6)]))
            monitor.cmd('stop')
            last = reported('run.log')
            shutil.copy('fat.img', 'cut.img')
            result = check_fresh('cut.img', last) if fresh else check_existing('cut.img', last, mode)
            fs = fsck('cut.img')
            monitor.cmd('cont')
            # An empty new file reads as no file (all settings 0); a cluster marked used that no
            # entry holds only loses its 512 bytes until fsck reclaims it. Anything else is damage.
            empty = 'verdict=NEXT_EMPTY' in result
            lost_only = bool(re.fullmatch(r'Reclaimed 1 unused cluster \(\d+ bytes\)\.', fs.strip()))
            damaged = ('verdict=OK' not in result and not empty) or (fs and not lost_only)
            for key, hit in (('cuts', True), ('damaged', damaged), ('empty_new_file', empty),
                             ('unused_cluster', fs and lost_only), ('fsck_clean', not fs)):
                totals[key] = totals.get(key, 0) + bool(hit)
            print('mode=%s cut=%d last_reported=%d %s fsck=%s' % (mode, cut, last, result, fs or 'clean'),
                  flush=True)
            if damaged:
                shutil.copy('cut.img', 'bad-%s-%d.img' % (mode, cut))
        print('summary mode=%s saves_reported=%d %s' % (mode, reported('run.log'), totals), flush=True)
    finally:
        qemu.kill()
        qemu.wait()


main()
