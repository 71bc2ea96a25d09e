import { describe, expect, test } from 'vitest';
import packageJson from '../../package.json';
import { appVersion, supportEmailAddress } from './app-config';
import { supportMailUrl } from './support-mail';

describe('the support mail URL', () => {
  const url = supportMailUrl();
  const [head, query] = url.split('?');

  test('goes to the support address unencoded', () => {
    expect(head).toBe('mailto:support@veltrow.app');
    expect(head).toBe(`mailto:${supportEmailAddress}`);
  });

  test('carries the encoded subject and six-line body', () => {
    const [subject, body] = query.split('&');
    expect(subject).toBe('subject=Veltrow%20support%20request');
    expect(body.startsWith('body=Veltrow%20version%3A%20')).toBe(true);
    expect(decodeURIComponent(body.slice('body='.length))).toBe(
      `Veltrow version: ${appVersion}\nOperating system:\n\nWhat happened:\n\nSteps to reproduce:\n`,
    );
    expect(url).not.toMatch(/[+ \n\r]/);
  });

  test('names the configured version, the one in package.json', () => {
    expect(appVersion).toBe(packageJson.version);
    expect(appVersion).toBe('0.2.0');
  });

  test('escapes with upper-case hex digits, leaving the unreserved marks alone', () => {
    const other = supportMailUrl('help@example.org', "1.0-beta_(x)!~*'é");
    expect(other).toContain("Veltrow%20version%3A%201.0-beta_(x)!~*'%C3%A9%0A");
  });
});
