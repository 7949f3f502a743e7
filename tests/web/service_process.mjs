// One quillow-service for the browser tests: started on a loopback port (a
// free one unless `listen` names one), with `extraArguments` after the
// test's own, waited for until it says where it listens, stopped by its pid.
import {spawn} from 'node:child_process';
import {once} from 'node:events';

const kStartDeadlineMs = 10000;
const kListening = /listening on (http:\/\/127\.0\.0\.1:\d+)/;

export async function startService(executable, {listen = '127.0.0.1:0', extraArguments = []} = {}) {
  const child = spawn(executable,
                      ['--listen', listen, '--quiet', '--drain-seconds', '0', ...extraArguments],
                      {stdio: ['ignore', 'pipe', 'pipe']});
  let output = '';
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    child.kill('SIGKILL');
    await once(child, 'exit');
  };
  try {
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(
          () => reject(new Error(`quillow-service did not start in time:\n${output}`)),
          kStartDeadlineMs);
      const read = (chunk) => {
        output += chunk;
        const found = kListening.exec(output);
        if (found) {
          clearTimeout(timer);
          resolve(found[1]);
        }
      };
      child.stdout.setEncoding('utf8').on('data', read);
      child.stderr.setEncoding('utf8').on('data', read);
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        reject(new Error(`quillow-service exited with ${code}:\n${output}`));
      });
    });
    return {url, stop};
  } catch (error) {
    await stop();
    throw error;
  }
}
